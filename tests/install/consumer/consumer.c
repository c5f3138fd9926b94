/* consumer.c - both installed interfaces from one program: the image library denoises a
 * small picture, and the six-function library's band entry gives the same bytes. */
#include <stdio.h>
#include <string.h>

#include "nlmeans.h"
#include "nlmeans_image.h"

enum { W = 24, H = 20 };

int main(void) {
    unsigned char src[W * H], out[W * H], bands[W * H];
    for (int i = 0; i < W * H; ++i)
        src[i] = (unsigned char)((i * 37 + (i / W) * 11) % 200 + 20);
    nlmeans_options o = NLMEANS_OPTIONS_INIT;
    o.sigma = 15;
    o.template_size = 3;
    o.search_size = 5;
    nlmeans_status s = nlmeans_denoise(src, W, out, W, W, H, 1, &o, NULL);
    if (s != NLMEANS_OK) {
        fprintf(stderr, "nlmeans_denoise: %s\n", nlmeans_status_message(s));
        return 1;
    }
    /* The aligning border for 3/5: 4 before, 2 after, reflected without repeating the edge. */
    enum { B = 4, A = 2, BW = W + B + A, BH = H + B + A };
    unsigned char bordered[BW * BH];
    for (int y = 0; y < BH; ++y)
        for (int x = 0; x < BW; ++x) {
            int sy = y - B, sx = x - B;
            sy = sy < 0 ? -sy : sy >= H ? 2 * (H - 1) - sy : sy;
            sx = sx < 0 ? -sx : sx >= W ? 2 * (W - 1) - sx : sx;
            bordered[y * BW + x] = src[sy * W + sx];
        }
    if (!applyFastNLMeansAlgorithmOnImage(0, 1, bands, bordered, 3, 5, 15.0, 1, H, W, 1, BH, BW))
        return 1;
    printf("nlmeans %s: %s\n", nlmeans_version(),
           memcmp(out, bands, sizeof out) ? "DIFFERENT" : "same bytes");
    return memcmp(out, bands, sizeof out) != 0;
}
