/* first_release_caller.c - a caller compiled against the first release's header (a copy of
 * nlmeans_image.h 1.0.0 beside this file): what programs built then pass and read. */
#include "nlmeans_image_1_0.h"

#include "first_release_caller.h"

int first_release_denoise(const unsigned char* src, ptrdiff_t stride, unsigned char* dst, int width,
                          int height, int channels, double sigma, int threads,
                          double* reported_sigma, int* template_size, int* search_size) {
    nlmeans_options options;
    nlmeans_report report;
    nlmeans_status s;
    nlmeans_options_init(&options);
    options.sigma = sigma;
    options.threads = threads;
    s = nlmeans_denoise(src, stride, dst, stride, width, height, channels, &options, &report);
    if (s == NLMEANS_OK) {
        *reported_sigma = report.sigma;
        *template_size = report.template_size;
        *search_size = report.search_size;
    }
    return (int)s;
}

int first_release_options_size(void) {
    return (int)sizeof(nlmeans_options);
}

int first_release_report_size(void) {
    return (int)sizeof(nlmeans_report);
}
