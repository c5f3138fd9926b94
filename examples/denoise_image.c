/* denoise_image.c - the image interface in a C program: denoise a noisy picture in one call,
 * check the status code, read back what the library chose. */
#include <stdio.h>
#include <stdlib.h>

#include "nlmeans_image.h"

enum { W = 160, H = 120, C = 3 };

/* A smooth picture and a copy with noise of standard deviation about 10. */
static void makePicture(unsigned char* clean, unsigned char* noisy) {
    unsigned state = 12345u;
    for (int i = 0; i < W * H * C; ++i) {
        const int x = (i / C) % W, y = i / (C * W);
        clean[i] = (unsigned char)(40 + (x + 2 * y + 60 * (i % C)) % 160);
        int noise = 0;
        for (int k = 0; k < 12; ++k) { /* about Gaussian, variance 12 * 8.33 */
            state = state * 1103515245u + 12345u;
            noise += (int)((state >> 16) % 11) - 5;
        }
        const int v = clean[i] + noise;
        noisy[i] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

static double meanSquaredError(const unsigned char* a, const unsigned char* b) {
    double sum = 0.0;
    for (int i = 0; i < W * H * C; ++i)
        sum += (double)(a[i] - b[i]) * (a[i] - b[i]);
    return sum / (W * H * C);
}

int main(void) {
    unsigned char* clean = malloc(W * H * C);
    unsigned char* image = malloc(W * H * C);
    if (!clean || !image)
        return 1;
    makePicture(clean, image);
    const double before = meanSquaredError(clean, image);

    nlmeans_options options = NLMEANS_OPTIONS_INIT; /* automatic sigma and windows */
    nlmeans_report report;
    nlmeans_status status = nlmeans_denoise(image, W * C, image, W * C, W, H, C, &options, &report);
    if (status != NLMEANS_OK) {
        fprintf(stderr, "denoise failed: %s\n", nlmeans_status_message(status));
        return 1;
    }
    const double after = meanSquaredError(clean, image);
    printf("sigma %.2f, windows %d/%d, %d threads: mean squared error %.1f -> %.1f\n", report.sigma,
           report.template_size, report.search_size, report.threads, before, after);

    /* Errors come back as values; nothing is printed and the process goes on. */
    options.template_size = 4;
    status = nlmeans_denoise(image, W * C, image, W * C, W, H, C, &options, NULL);
    printf("an even template: %s\n", nlmeans_status_message(status));

    free(clean);
    free(image);
    return after < before / 2 && status == NLMEANS_ERROR_TEMPLATE_SIZE ? 0 : 1;
}
