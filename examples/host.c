/* host.c - the smallest complete host: pad an image, filter its bands from threads, read
 * the result. Builds against include/nlmeans.h and the shared library. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nlmeans.h"

enum { W = 64, H = 48, C = 3, TWS = 7, SWS = 21, BANDS = 4 };

/* Reflects an index into 0 ... n - 1 (edge pixel not repeated). */
static int reflect(int i, int n) {
    while (i < 0 || i >= n) {
        if (i < 0)
            i = -i;
        if (i >= n)
            i = 2 * n - 2 - i;
        if (n == 1)
            return 0;
    }
    return i;
}

struct job {
    unsigned char *dst, *bordered;
    int bw, bh, band;
};

static void* filter_band(void* arg) {
    struct job* j = arg;
    /* Every band passes the same arguments but its band index. */
    if (!applyFastNLMeansAlgorithmOnImage(j->band, BANDS, j->dst, j->bordered, TWS, SWS, 10.0, C, H,
                                          W, C, j->bh, j->bw))
        fprintf(stderr, "band %d refused\n", j->band);
    return NULL;
}

int main(void) {
    /* A noisy test image: a bright square on grey. */
    unsigned char *src = malloc(W * H * C), *dst = malloc(W * H * C);
    srand(1);
    for (int i = 0; i < W * H * C; i++) {
        int y = i / (W * C), x = i / C % W;
        int v = (x > 16 && x < 48 && y > 12 && y < 36 ? 200 : 60) + rand() % 41 - 20;
        src[i] = (unsigned char)v;
    }

    /* The aligning border: the output stays in place, not shifted by a pixel. */
    int top = NLMEANS_BORDER_BEFORE(TWS, SWS), bottom = NLMEANS_BORDER_AFTER(TWS, SWS);
    int bw = W + top + bottom, bh = H + top + bottom;
    unsigned char* bordered = malloc((size_t)bw * bh * C);
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++)
            memcpy(bordered + ((size_t)y * bw + x) * C,
                   src + ((size_t)reflect(y - top, H) * W + reflect(x - top, W)) * C, C);

    pthread_t threads[BANDS];
    struct job jobs[BANDS];
    for (int b = 0; b < BANDS; b++) {
        jobs[b] = (struct job){dst, bordered, bw, bh, b};
        pthread_create(&threads[b], NULL, filter_band, &jobs[b]);
    }
    for (int b = 0; b < BANDS; b++)
        pthread_join(threads[b], NULL);

    /* The square's inside is smoothed towards 200, the background towards 60. */
    unsigned char* result = GetResult();
    printf("centre %d (noisy %d), corner %d (noisy %d)\n", result[(24 * W + 32) * C],
           src[(24 * W + 32) * C], result[0], src[0]);
    int ok = result == dst && abs(result[(24 * W + 32) * C] - 200) < 8 && abs(result[0] - 60) < 8;
    free(src), free(dst), free(bordered);
    return ok ? 0 : 1;
}
