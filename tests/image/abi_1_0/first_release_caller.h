/* first_release_caller.h - the calls of a program compiled against the 1.0 header. */
#ifndef NLMEANS_TESTS_FIRST_RELEASE_CALLER_H
#define NLMEANS_TESTS_FIRST_RELEASE_CALLER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* nlmeans_denoise with 1.0's options (sigma, threads, the rest at NLMEANS_OPTIONS_INIT);
 * returns its status and what the report said. */
int first_release_denoise(const unsigned char* src, ptrdiff_t stride, unsigned char* dst, int width,
                          int height, int channels, double sigma, int threads,
                          double* reported_sigma, int* template_size, int* search_size);
int first_release_options_size(void);
int first_release_report_size(void);

#ifdef __cplusplus
}
#endif

#endif
