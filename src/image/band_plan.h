// band_plan.h - how many bands an image is cut into.
#ifndef NLMEANS_IMAGE_BAND_PLAN_H
#define NLMEANS_IMAGE_BAND_PLAN_H

namespace nlmeans {

// Each band starts its running sums afresh, which costs about a template's height of rows,
// so bands are kept tall; but every thread should get several bands, so that the threads
// finish together, and a band should stay short enough that a cancelled job stops soon.
// The output does not depend on the band count.
int bandCountFor(int width, int height, int templateSize, int searchSize, int threads);

} // namespace nlmeans

#endif
