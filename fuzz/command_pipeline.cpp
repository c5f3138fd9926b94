// command_pipeline.cpp - the command's estimate and filter steps.
#include "command_pipeline.h"

#include "denoise.h"

namespace nlm_fuzz {

nlm::Image estimateAndDenoise(const nlm::Image& image) {
    nlm::FilterSettings s;
    s.sigma = nlm::estimateNoiseSigma(image, 1);
    s.templateSize = 3;
    s.searchSize = 5;
    s.threads = 1;
    return nlm::denoise(image, s, [](int) {});
}

} // namespace nlm_fuzz
