/*
 * nlmeans_image.h - denoise an image buffer in one call.
 *
 * The image interface of the nlmeans library, for programs that simply have an image in
 * memory. It adds the border the filter needs, cuts the image into bands, runs them on its
 * own threads, estimates the noise when asked and carries alpha through; the result is,
 * byte for byte, what the `nlmeans` command writes for the same image and settings.
 *
 *     nlmeans_status s = nlmeans_denoise(pixels, stride, pixels, stride, width, height,
 *                                        3, NULL, NULL);
 *     if (s != NLMEANS_OK)
 *         fprintf(stderr, "denoise: %s\n", nlmeans_status_message(s));
 *
 * Images: 8-bit samples, `channels` of them per pixel, interleaved: 1 grey, 2 grey + alpha,
 * 3 RGB, 4 RGBA. Rows run top to bottom; `stride` is the distance in bytes from the start
 * of one row to the start of the next (at least width * channels; padding between rows is
 * never read or written). Colour images are filtered as three channels together and grey
 * as one; alpha is copied byte for byte.
 *
 * Threads: every function is reentrant. Any number of calls may run at once from any
 * threads, on different images with different settings, and each gives the bytes it gives
 * alone. The functions never print, never exit the process, and never let a C++ exception
 * out. Weight tables are shared between calls through a small cache of bounded size.
 *
 * Link with nlmeans_image (shared or static). It does not use the six-function interface
 * of nlmeans.h and its one-job-at-a-time state.
 */
#ifndef NLMEANS_IMAGE_H
#define NLMEANS_IMAGE_H

#include <stddef.h>

#define NLMEANS_IMAGE_VERSION_MAJOR 1
#define NLMEANS_IMAGE_VERSION_MINOR 0
#define NLMEANS_IMAGE_VERSION_PATCH 0
#define NLMEANS_IMAGE_VERSION_STRING "1.0.0"

#if defined(_WIN32)
#define NLMEANS_IMAGE_CALL __cdecl
#if defined(NLMEANS_BUILDING_IMAGE_LIBRARY)
#define NLMEANS_IMAGE_API __declspec(dllexport)
#else
#define NLMEANS_IMAGE_API
#endif
#else
#define NLMEANS_IMAGE_CALL
#if defined(NLMEANS_BUILDING_IMAGE_LIBRARY)
#define NLMEANS_IMAGE_API __attribute__((visibility("default")))
#else
#define NLMEANS_IMAGE_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Largest accepted window sides and thread count. */
#define NLMEANS_MAX_TEMPLATE_SIZE 51
#define NLMEANS_MAX_SEARCH_SIZE 101
#define NLMEANS_MAX_THREADS 1024

/* Every function returns one of these; only NLMEANS_OK is zero. */
typedef enum nlmeans_status {
    NLMEANS_OK = 0,
    NLMEANS_ERROR_NULL_POINTER = 1,  /* an image or result pointer is NULL */
    NLMEANS_ERROR_SIZE = 2,          /* width or height below 1 */
    NLMEANS_ERROR_CHANNELS = 3,      /* channels outside 1 ... 4 */
    NLMEANS_ERROR_STRIDE = 4,        /* a stride shorter than a row (width * channels) */
    NLMEANS_ERROR_TOO_LARGE = 5,     /* the image's byte count exceeds the address space */
    NLMEANS_ERROR_OVERLAP = 6,       /* destination overlaps the source without being it */
    NLMEANS_ERROR_SIGMA = 7,         /* sigma is NaN or infinite */
    NLMEANS_ERROR_TEMPLATE_SIZE = 8, /* template size even, or outside 1 ... 51 (0: automatic) */
    NLMEANS_ERROR_SEARCH_SIZE = 9,   /* search size even, or outside 3 ... 101 (0: automatic) */
    NLMEANS_ERROR_WINDOW_ORDER = 10, /* template size larger than search size */
    NLMEANS_ERROR_THREADS = 11,      /* threads outside 0 ... 1024 */
    NLMEANS_ERROR_OUT_OF_MEMORY = 12,
    NLMEANS_ERROR_CANCELLED = 13,   /* the progress callback asked to stop */
    NLMEANS_ERROR_INTERNAL = 14,    /* an unexpected failure inside the library */
    NLMEANS_ERROR_JPEG_QUALITY = 15 /* jpeg_quality outside 0 ... 100 */
} nlmeans_status;

/*
 * Progress and cancellation. Called from the thread that called nlmeans_denoise, never
 * from two threads at once for one call: first with rows_done 0, then whenever more rows
 * are finished and at least every 100 ms while the filter runs, last with rows_done equal
 * to rows_total when the call succeeds. rows_done counts the rows from the top of the
 * destination that are final: rows 0 ... rows_done - 1 will not be written again, so a
 * host may already save or show them. Return 0 to go on, anything else to stop: the call
 * then returns NLMEANS_ERROR_CANCELLED soon after (it waits for the bands that are running,
 * each a small part of the image).
 */
typedef int (*nlmeans_progress_fn)(void* user, int rows_done, int rows_total);

/*
 * A source that is still being filled (a decoder writing rows while the filter starts):
 * returns how many rows from the top of the source are complete, or a negative value if
 * the source failed (the call then stops and returns NLMEANS_ERROR_CANCELLED). It may be
 * called from any of the library's threads, several at once, and often: it should be an
 * atomic load. Each band waits until the rows it reads are complete; the estimate of an
 * automatic sigma reads the rows as they come, and the filter starts once it has all of
 * them; an in-place call waits for the whole source. It must come to return the full height.
 */
typedef int (*nlmeans_source_rows_fn)(void* user);

/* Use this value of sigma to have it estimated from the image (nlmeans_estimate_noise). */
#define NLMEANS_SIGMA_AUTO (-1.0)

typedef struct nlmeans_options {
    /* Filter strength, about the standard deviation of the noise in 8-bit levels. Any
     * negative value (NLMEANS_SIGMA_AUTO) chooses it from the noise the image shows
     * (nlmeans_estimate_noise, times a factor that depends on the estimate, the channel count
     * and jpeg_quality). Default: automatic. */
    double sigma;
    /* Odd patch side 1 ... 51 and odd search window side 3 ... 101, template <= search;
     * 0 chooses them: with an automatic sigma from the same estimate, channel count and
     * jpeg_quality, with a given sigma from it and the channel count (nlmeans_default_windows).
     * Default 0. */
    int template_size;
    int search_size;
    /* Worker threads, 1 ... 1024; 0 uses as many as the CPUs this process may run on.
     * The result does not depend on it. Default 0. */
    int threads;
    /* Optional: see nlmeans_progress_fn. Default NULL. */
    nlmeans_progress_fn progress;
    void* progress_user;
    /* Optional: see nlmeans_source_rows_fn. Default NULL: the source is complete. */
    nlmeans_source_rows_fn source_rows;
    void* source_user;
    /* For an image decoded from a JPEG file, the quality (1 ... 100) its quantisation tables
     * were made with: compression hides noise from the estimate and adds errors of its own,
     * which the automatic choices allow for. 0 (the default) for any other image. */
    int jpeg_quality;
} nlmeans_options;

/* The defaults: automatic sigma and windows, every CPU, no callbacks. */
#define NLMEANS_OPTIONS_INIT                                                                       \
    { NLMEANS_SIGMA_AUTO, 0, 0, 0, NULL, NULL, NULL, NULL, 0 }

/* Fills *options with NLMEANS_OPTIONS_INIT (does nothing if options is NULL). */
NLMEANS_IMAGE_API void NLMEANS_IMAGE_CALL nlmeans_options_init(nlmeans_options* options);

/* What a call chose: with these values as options it gives the same bytes again. */
typedef struct nlmeans_report {
    double sigma;            /* the sigma used */
    double estimate;         /* the noise estimate it was chosen from; 0 when sigma was given */
    double estimate_seconds; /* the time the estimate took */
    int template_size;
    int search_size;
    int threads; /* worker threads started */
    int bands;   /* bands the image was cut into */
} nlmeans_report;

/*
 * Denoises an image of width x height pixels of `channels` samples from src into dst.
 *
 * dst has the same shape with its own stride; dst may be src itself (in place, with the
 * same stride), but must not otherwise overlap it. options may be NULL for the defaults;
 * report may be NULL, and is filled only when the call succeeds.
 *
 * Returns NLMEANS_OK, or an error code. On a refused argument nothing is written. On
 * NLMEANS_ERROR_CANCELLED, NLMEANS_ERROR_OUT_OF_MEMORY or NLMEANS_ERROR_INTERNAL the rows
 * reported final through the progress callback hold their result and the other rows of
 * dst are unspecified (each either its old or its new bytes, row by row).
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL nlmeans_denoise(
    const unsigned char* src, ptrdiff_t src_stride, unsigned char* dst, ptrdiff_t dst_stride,
    int width, int height, int channels, const nlmeans_options* options, nlmeans_report* report);

/*
 * Estimates the standard deviation of Gaussian noise in an image (in 8-bit levels) from
 * its flattest regions, ignoring alpha, into *sigma. threads as in nlmeans_options (0: every
 * CPU); the estimate does not depend on it. Images under 3 x 3 pixels give 0.
 * Returns NLMEANS_OK or an error code (then *sigma is unchanged).
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_estimate_noise(const unsigned char* src, ptrdiff_t stride, int width, int height,
                       int channels, int threads, double* sigma);

/*
 * The window sizes chosen for a given sigma and an image of `channels` samples per pixel
 * (1 ... 4), into *template_size and *search_size.
 * Returns NLMEANS_OK, NLMEANS_ERROR_NULL_POINTER, NLMEANS_ERROR_CHANNELS or
 * NLMEANS_ERROR_SIGMA (NaN).
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL nlmeans_default_windows(double sigma,
                                                                            int channels,
                                                                            int* template_size,
                                                                            int* search_size);

/* A one-line English description of a status code (also for unknown codes). */
NLMEANS_IMAGE_API const char* NLMEANS_IMAGE_CALL nlmeans_status_message(int status);

/* The library's version, "major.minor.patch". */
NLMEANS_IMAGE_API const char* NLMEANS_IMAGE_CALL nlmeans_version(void);

/* The number of CPUs this process may run on (its affinity), at least 1. */
NLMEANS_IMAGE_API int NLMEANS_IMAGE_CALL nlmeans_cpu_count(void);

#ifdef __cplusplus
}
#endif

#endif /* NLMEANS_IMAGE_H */
