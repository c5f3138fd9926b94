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
 * Images: 8-bit samples (nlmeans_denoise_ex, its tiles and the estimate also take 16-bit and
 * float ones: see nlmeans_sample_type), `channels` of them per pixel, interleaved: 1 grey,
 * 2 grey + alpha, 3 RGB, 4 RGBA. Rows run top to bottom; the pointer is the top row's first sample
 * and `stride` the distance in bytes from the start of one row to the start of the next, at least
 * width * channels either way: negative for a buffer stored bottom-up (as BMP files and some frame
 * grabbers keep them; pass the address of the last row in memory). Padding between rows is never
 * read or written. Colour images are filtered as three channels together and grey as one
 * (nlmeans_denoise_ex can also filter colour as luma and chroma planes: see nlmeans_colour_mode);
 * alpha is copied byte for byte.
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
#define NLMEANS_IMAGE_VERSION_MINOR 1
#define NLMEANS_IMAGE_VERSION_PATCH 0
#define NLMEANS_IMAGE_VERSION_STRING "1.1.0"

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
    NLMEANS_ERROR_STRIDE = 4,        /* |stride| shorter than a row (width * channels samples) */
    NLMEANS_ERROR_TOO_LARGE = 5,     /* the image's byte count exceeds the address space */
    NLMEANS_ERROR_OVERLAP = 6,       /* destination overlaps the source without being it */
    NLMEANS_ERROR_SIGMA = 7,         /* sigma is NaN or infinite */
    NLMEANS_ERROR_TEMPLATE_SIZE = 8, /* template size even, or outside 1 ... 51 (0: automatic) */
    NLMEANS_ERROR_SEARCH_SIZE = 9,   /* search size even, or outside 3 ... 101 (0: automatic) */
    NLMEANS_ERROR_WINDOW_ORDER = 10, /* template size larger than search size */
    NLMEANS_ERROR_THREADS = 11,      /* threads outside 0 ... 1024 */
    NLMEANS_ERROR_OUT_OF_MEMORY = 12,
    NLMEANS_ERROR_CANCELLED = 13,    /* the progress callback asked to stop */
    NLMEANS_ERROR_INTERNAL = 14,     /* an unexpected failure inside the library */
    NLMEANS_ERROR_JPEG_QUALITY = 15, /* jpeg_quality outside 0 ... 100 */
    NLMEANS_ERROR_STRUCT_SIZE = 16,  /* a settings, result or tile size this library cannot take */
    NLMEANS_ERROR_TILE = 17,         /* a tile outside its image, or its noise estimate missing */
    NLMEANS_ERROR_ROUNDING = 18,     /* rounding is not one of nlmeans_rounding */
    NLMEANS_ERROR_STATISTICS = 19,   /* noise statistics malformed, mismatched, or a short buffer */
    NLMEANS_ERROR_COLOUR_MODE = 20,  /* colour_mode unknown, or chroma_sigma < 0 or not finite */
    /* sample_type unknown; a buffer or stride not a whole number of its samples; or a tile's
     * sample_type that is not its settings' */
    NLMEANS_ERROR_SAMPLE_TYPE = 21,
    /* frames NULL or one of them NULL, count outside 1 ... NLMEANS_MAX_FRAMES, or current
     * outside 0 ... count - 1 */
    NLMEANS_ERROR_FRAMES = 22,
    NLMEANS_ERROR_CHOICE = 23, /* choice is not one of nlmeans_choice */
    /* jpeg_tables: a count, component, table index, step or sampling factor out of range
     * (see nlmeans_jpeg_tables) */
    NLMEANS_ERROR_JPEG_TABLES = 24
} nlmeans_status;

/*
 * Progress and cancellation. Called from the thread that called nlmeans_denoise, never
 * from two threads at once for one call: first with rows_done 0, then whenever more rows
 * are finished and at least every 100 ms while the filter runs (and, with rows_done 0,
 * while the measured choice tries its settings on the crops), last with rows_done equal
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
     * negative value (NLMEANS_SIGMA_AUTO) chooses it from the noise the image shows: by
     * default (nlmeans_denoise too) by trying a few settings around the noise estimate on
     * crops of the image (NLMEANS_CHOICE_MEASURED), or as the estimate times a factor that
     * depends on it, the channel count and jpeg_quality (NLMEANS_CHOICE_FROM_ESTIMATE; tiles
     * and frames). The report says what was chosen. Default: automatic. */
    double sigma;
    /* Odd patch side 1 ... 51 and odd search window side 3 ... 101, template <= search;
     * 0 chooses them: with an automatic sigma together with it, with a given sigma from it
     * and the channel count (nlmeans_default_windows). Default 0. */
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
 * report may be NULL, and is filled only when the call succeeds. Colour is filtered in the
 * joint mode (NLMEANS_COLOUR_JOINT), which the report's settings, given back, reproduce.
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
 * Versioned settings and result (since 1.1). Both structs start with their size in bytes,
 * as the caller compiled them, so that fields can be added at their end without breaking
 * programs built against an older header: the library takes the defaults for the fields a
 * smaller struct lacks, and writes only the bytes a smaller result holds. A larger struct
 * (a program built against a newer header) is accepted when the bytes this library does not
 * know are all zero: every field added later has zero as its default. A size above 4096
 * bytes (a size field left unset) is refused.
 *
 *     nlmeans_settings s = NLMEANS_SETTINGS_INIT;
 *     s.options.sigma = 12.0;
 *     nlmeans_result r = NLMEANS_RESULT_INIT;
 *     nlmeans_status st = nlmeans_denoise_ex(src, stride, dst, stride, w, h, 3, &s, &r);
 */
/* How a weighted mean becomes an output sample. */
typedef enum nlmeans_rounding {
    /* To the nearest level, halves up: on average the output is as bright as the input. */
    NLMEANS_ROUNDING_NEAREST = 0,
    /* Toward zero, as nlmeans_denoise and the six functions of nlmeans.h: about half a level
     * darker on average. */
    NLMEANS_ROUNDING_TRUNCATE = 1
} nlmeans_rounding;

/*
 * How a colour image (3 or 4 channels) is filtered; grey images are one plane in every mode.
 *
 * NLMEANS_COLOUR_JOINT: R, G and B together, one weight per candidate patch from the
 * distance over all three (nlmeans_denoise's filter).
 * NLMEANS_COLOUR_LUMA_CHROMA: the pixels are converted to luma and chroma planes (JPEG's
 * full-range YCbCr, in exact integer arithmetic); luma is filtered alone as a grey image with
 * strength 0.6 x sigma, chroma with weights from whole Y, Cb, Cr patches and strength
 * 0.8 x chroma_sigma, and the planes are converted back. Luma's patches see its detail
 * without the chroma noise, chroma averaging stops at the edges luma shows, and the chroma
 * strength can be raised on its own. Every sample type: 16-bit samples convert to 16-bit planes
 * (chroma centred on 32768), float ones as their 16-bit levels. The exact definition is in the
 * project's docs/colour-modes.md.
 * NLMEANS_COLOUR_AUTO: the library's choice. JOINT with a given sigma, a given chroma_sigma,
 * NLMEANS_CHOICE_FROM_ESTIMATE or a JPEG source; the measured choice of a colour image from a
 * lossless source tries LUMA_CHROMA too (chroma_sigma at the best joint sigma) and takes it
 * when its estimated error is lower. nlmeans_result says which mode and strengths were used.
 */
typedef enum nlmeans_colour_mode {
    NLMEANS_COLOUR_AUTO = 0,
    NLMEANS_COLOUR_JOINT = 1,
    NLMEANS_COLOUR_LUMA_CHROMA = 2
} nlmeans_colour_mode;

/*
 * The type of the samples of an image given to nlmeans_denoise_ex and nlmeans_estimate_noise_ex.
 * Strides stay in bytes; buffers and strides of 16-bit and float images must be whole numbers
 * of samples (2 or 4 bytes). sigma, the noise estimate and chroma_sigma are in the image's own
 * units: 16-bit levels, or the float values themselves.
 *  - UINT16 is filtered exactly by the 16-bit definition (docs/definition.md): the same filter
 *    as for 8-bit samples with a weight table of at most channels x 65536 entries whatever
 *    sigma is. The automatic choices treat an estimate e as e / 257 8-bit levels.
 *  - FLOAT32 is mapped onto the 16-bit filter: v in [0, 1] becomes the level round(v * 65535),
 *    values below 0 (and NaN) become 0 and values above 1 become 65535 (clipped); the output is
 *    level / 65535 as a float. The mapping adds at most 0.5 / 65535 (7.6e-6) of error to each
 *    input and each output sample. Alpha is copied unchanged.
 */
typedef enum nlmeans_sample_type {
    NLMEANS_SAMPLE_UINT8 = 0,  /* unsigned char, 0 ... 255 */
    NLMEANS_SAMPLE_UINT16 = 1, /* uint16_t in the machine's byte order, 0 ... 65535 */
    NLMEANS_SAMPLE_FLOAT32 = 2 /* float, 0 ... 1 */
} nlmeans_sample_type;

/* How an automatic sigma (and windows left at 0) are chosen. */
typedef enum nlmeans_choice {
    /* Measured on the image: a few settings around the noise estimate are tried on sample
     * crops at fixed positions, and the one with the least estimated error (Stein's unbiased
     * risk estimate, with the noise a JPEG source had before compression) is used. For 8-bit
     * samples from a lossless source, one or two weaker strengths are then tried against it by
     * a loss that needs no noise level (a sparse grid of pixels is masked, the masked crops are
     * filtered, and the filtered values there are compared with the noisy ones), since texture
     * that reads as noise makes the risk ask for too much smoothing; for grey 8-bit samples from
     * a lossless source no strength above 0.9 times the estimate (1.0 times the mean noise when
     * it grows with the signal) is tried. The same choice for any
     * thread count; the report gives it, and passing it as sigma and windows gives the same
     * bytes again. Costs about a dozen filterings of the crops, which cover a 192nd of a large
     * image (at least 48 K pixels, or all of a small one). Colour JPEG sources
     * (3 or 4 channels, with jpeg_quality or jpeg_tables given) are not measured: from quality
     * 75, sigma is 0.8 times the noise before compression (result.noise) at template 3, search
     * 13; below, the table. 16-bit and float samples are measured in their own levels. */
    NLMEANS_CHOICE_MEASURED = 0,
    /* From the noise estimate, the channel count and jpeg_quality alone, by a fixed table
     * (nlmeans_automatic_choice), as 1.0 chose: what tiles use, which see only their region. */
    NLMEANS_CHOICE_FROM_ESTIMATE = 1
} nlmeans_choice;

/*
 * A JPEG file's quantisation tables and how its components use them, as the file's header
 * gives them (with libjpeg after jpeg_read_header: cinfo.quant_tbl_ptrs[i]->quantval, and
 * comp_info[c].quant_tbl_no, h_samp_factor and v_samp_factor). For an image decoded from such
 * a file, they tell the automatic choice what the compression removed and added (the noise it
 * quantised away, the errors of each coefficient's step) better than a quality number: cameras
 * and other encoders use tables of their own. Checked when given: table_count 1 ... 4;
 * components 1 (grey) or 3 (YCbCr); table_of[c] below table_count; the steps of the tables used
 * 1 ... 65535 (the rest are not read); sampling factors 1 ... 4 (luma's, component 0's,
 * over a chroma plane's tell how far that plane is reduced: 2 and 2 for 4:2:0). Otherwise
 * NLMEANS_ERROR_JPEG_TABLES.
 */
typedef struct nlmeans_jpeg_tables {
    int table_count;                  /* tables in steps: 1 ... 4 */
    unsigned short steps[4][64];      /* each table's 64 steps in natural (row-major) order */
    int components;                   /* 1: grey; 3: Y, Cb, Cr */
    int table_of[3];                  /* the table each component uses */
    int h_sampling[3], v_sampling[3]; /* each component's sampling factors */
} nlmeans_jpeg_tables;

typedef struct nlmeans_settings {
    size_t size;             /* sizeof(nlmeans_settings); set by NLMEANS_SETTINGS_INIT */
    nlmeans_options options; /* the 1.0 options, with their 1.0 meaning */
    int rounding;            /* an nlmeans_rounding; default NLMEANS_ROUNDING_NEAREST */
    int colour_mode;         /* an nlmeans_colour_mode; default NLMEANS_COLOUR_AUTO */
    /* The strength on the chroma planes in NLMEANS_COLOUR_LUMA_CHROMA, in the units of sigma
     * (the noise of the image); 0 (the default) follows sigma. Finite and >= 0. */
    double chroma_sigma;
    int sample_type; /* an nlmeans_sample_type; default NLMEANS_SAMPLE_UINT8 */
    int choice;      /* an nlmeans_choice; default NLMEANS_CHOICE_MEASURED */
    /* For an image decoded from a JPEG file: the file's quantisation tables (read once, not
     * kept after the call returns). NULL (the default): the tables libjpeg makes for
     * options.jpeg_quality, chroma at 4:2:0. Given with jpeg_quality 0, the quality is taken
     * from the luminance table (the quality whose standard table has the same sum of steps). */
    const nlmeans_jpeg_tables* jpeg_tables;
} nlmeans_settings;

#define NLMEANS_SETTINGS_INIT                                                                      \
    {                                                                                              \
        sizeof(nlmeans_settings), NLMEANS_OPTIONS_INIT, NLMEANS_ROUNDING_NEAREST,                  \
            NLMEANS_COLOUR_AUTO, 0.0, NLMEANS_SAMPLE_UINT8, NLMEANS_CHOICE_MEASURED, NULL          \
    }

typedef struct nlmeans_result {
    size_t size;           /* sizeof(nlmeans_result); set by NLMEANS_RESULT_INIT */
    nlmeans_report report; /* what the call chose, as nlmeans_denoise reports it */
    int colour_mode;       /* the mode used: JOINT or LUMA_CHROMA (grey images: JOINT) */
    double chroma_sigma;   /* the chroma strength used in LUMA_CHROMA; 0 in JOINT */
    /* The measured choice (NLMEANS_CHOICE_MEASURED with an automatic sigma); all 0 otherwise. */
    double noise;          /* the noise it assumed: the estimate; for a JPEG source the noise
                            * before compression; for noise that grows with the signal its mean */
    double choice_seconds; /* the time it took, crops and trials */
    int candidates;        /* settings it tried */
    int sample_pixels;     /* pixels of the crops it tried them on */
    int signal_dependent;  /* 1 when it found noise that grows with the signal */
} nlmeans_result;

#define NLMEANS_RESULT_INIT                                                                        \
    {                                                                                              \
        sizeof(nlmeans_result), {0.0, 0.0, 0.0, 0, 0, 0, 0}, NLMEANS_COLOUR_AUTO, 0.0, 0.0, 0.0,   \
            0, 0, 0                                                                                \
    }

/*
 * Fills the first `size` bytes of *settings with the defaults (NLMEANS_SETTINGS_INIT as this
 * library knows it) and sets settings->size to `size`; for hosts that cannot use the macro
 * (bindings through a foreign function interface). Returns NLMEANS_ERROR_NULL_POINTER or
 * NLMEANS_ERROR_STRUCT_SIZE (size below the 1.1 struct, or above 4096) and then writes nothing.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_settings_defaults(nlmeans_settings* settings, size_t size);

/*
 * nlmeans_denoise with versioned settings and result. src and dst point to the first sample;
 * strides are in bytes. settings may be NULL for the defaults, result may be NULL; a size
 * that this library cannot take returns NLMEANS_ERROR_STRUCT_SIZE before anything is written.
 * With 1.0's options and NLMEANS_ROUNDING_TRUNCATE it gives nlmeans_denoise's bytes; the
 * default, NLMEANS_ROUNDING_NEAREST, rounds the means instead (each sample equal to or one
 * above the truncated one).
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL nlmeans_denoise_ex(
    const void* src, ptrdiff_t src_stride, void* dst, ptrdiff_t dst_stride, int width, int height,
    int channels, const nlmeans_settings* settings, nlmeans_result* result);

/*
 * Tiles (since 1.1): a region of an image too large for one call, or spread over machines,
 * denoised from the region plus a halo of pixels around it. The result equals, byte for byte,
 * that region of nlmeans_denoise_ex on the whole image with the same settings: the filter reads
 * only pixels near each one, and the mirror border (see nlmeans.h) applies at the whole
 * image's edges, not at the tile's. Tiles that cover an image in any split give its bytes.
 * Every nlmeans_sample_type: settings.sample_type (and tile.sample_type, the same) says it, and
 * float tiles are mapped onto the 16-bit filter as nlmeans_denoise_ex maps the whole image.
 *
 *     int halo;
 *     nlmeans_tile_halo(&settings, channels, estimate, &halo);
 *     nlmeans_tile t = NLMEANS_TILE_INIT;
 *     t.image_width = W; t.image_height = H;
 *     t.x = x; t.y = y; t.width = w; t.height = h;
 *     t.noise_estimate = estimate;    (for an automatic sigma: the whole image's)
 *     sx = max(0, x - halo); sy = max(0, y - halo);
 *     nlmeans_denoise_tile(image + sy * stride + sx * channels, stride, out, out_stride,
 *                          channels, &t, &settings, NULL);
 */
typedef struct nlmeans_tile {
    size_t size;                   /* sizeof(nlmeans_tile); set by NLMEANS_TILE_INIT */
    int image_width, image_height; /* the whole image, in pixels */
    int x, y, width, height;       /* the region to denoise, inside the image */
    /* With an automatic sigma (options.sigma negative), the whole image's noise estimate, as
     * nlmeans_estimate_noise gives it or as merged from statistics (nlmeans_noise_statistics);
     * the automatic choices are made from it alone (NLMEANS_CHOICE_FROM_ESTIMATE, whatever
     * settings.choice says: a tile sees only its region). For the bytes of a whole-image call
     * with the measured choice, pass the sigma and windows that call reported instead.
     * Ignored when sigma is given. Default -1: none, and an automatic sigma is then refused
     * with NLMEANS_ERROR_TILE. */
    double noise_estimate;
    /* For tiles that a scheduler's threads denoise at once (one call per tile): 0 (the
     * default) runs the call on its own options.threads; n > 0 draws its threads from one
     * budget of n CPUs shared by every call in the process that sets it, the calling thread
     * counting as one, up to options.threads: a call started while the others hold the CPUs
     * takes more as they finish, and together they never exceed n (besides the callers).
     * Ignored with a progress callback. */
    int shared_cpus;
    /* The image's nlmeans_sample_type (default NLMEANS_SAMPLE_UINT8), for
     * nlmeans_noise_statistics, which has no settings; nlmeans_denoise_tile filters by
     * settings.sample_type and refuses a tile whose sample_type differs from it. */
    int sample_type;
} nlmeans_tile;

#define NLMEANS_TILE_INIT                                                                          \
    { sizeof(nlmeans_tile), 0, 0, 0, 0, 0, 0, -1.0, 0, NLMEANS_SAMPLE_UINT8 }

/*
 * The halo, in pixels, that a tile's source needs on every side with these settings, for an
 * image of `channels` samples per pixel, into *halo: half the search window plus half the
 * template and one more (11 for template 5, search 17). With an automatic sigma or windows it
 * depends on the image's noise_estimate (the windows are chosen from it); with a given sigma and
 * windows, noise_estimate is ignored. settings may be NULL for the defaults.
 * Returns NLMEANS_OK or an error code (then *halo is unchanged).
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_tile_halo(const nlmeans_settings* settings, int channels, double noise_estimate, int* halo);

/*
 * Denoises the region `tile` places in its image from src into dst. src points to the first
 * sample of the image's pixel (max(0, x - halo), max(0, y - halo)) and holds the region grown by
 * the halo (nlmeans_tile_halo) on every side, clipped at the image's edges: columns
 * max(0, x - halo) ... min(image_width, x + width + halo) - 1, likewise the rows; src_stride in
 * bytes. dst holds width x height pixels of `channels` samples of settings.sample_type, with
 * dst_stride, and must not overlap src. Alpha is copied from the region. The progress callback
 * counts the region's rows; a source_rows callback counts the rows of src, and the call waits for
 * all of them. Returns as nlmeans_denoise_ex; NLMEANS_ERROR_TILE for a region outside its image or
 * an automatic sigma without a noise_estimate; NLMEANS_ERROR_SAMPLE_TYPE for a tile whose
 * sample_type is not settings.sample_type.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL nlmeans_denoise_tile(
    const void* src, ptrdiff_t src_stride, void* dst, ptrdiff_t dst_stride, int channels,
    const nlmeans_tile* tile, const nlmeans_settings* settings, nlmeans_result* result);

/*
 * The measured choice of an image that no one call holds (since 1.1), for tiles: the crops it
 * reads, and the choice from those crops and the whole image's noise estimate. Passed as sigma
 * and windows to the tiles, the choice gives the bytes of nlmeans_denoise_ex on the whole image
 * with NLMEANS_CHOICE_MEASURED.
 *
 * nlmeans_choice_crops: the crops of an image of width x height, *count squares of one side,
 * into rects as (x, y, side, side), at most `capacity` of them (rects may be NULL with capacity 0).
 * Returns NLMEANS_ERROR_SIZE for a side below 1, NLMEANS_ERROR_TOO_LARGE for an image whose crops,
 * stacked, would be more rows or bytes than an image may have (nlmeans_measured_choice likewise).
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL nlmeans_choice_crops(int width, int height,
                                                                         int capacity, int* rects,
                                                                         int* count);

/*
 * nlmeans_measured_choice: `crops` holds the crops of nlmeans_choice_crops stacked top to bottom
 * in that order (side pixels wide, count x side rows, `channels` samples of settings->sample_type
 * a pixel, crops_stride bytes apart); width x height is the whole image, noise_estimate its
 * estimate (in the image's units, as nlmeans_estimate_noise_ex gives it). settings gives
 * the windows fixed (0: free), jpeg_quality, rounding, threads, colour_mode and chroma_sigma;
 * its sigma is not read; its progress callback, if any, is called with rows_done 0 and
 * rows_total `height` at least every 100 ms while the trials run, and stops them (returning
 * NLMEANS_ERROR_CANCELLED) as it does a filter. Fills result->report (sigma, template_size,
 * search_size, estimate), result->colour_mode and chroma_sigma (pass them to the tiles: the choice
 * may take NLMEANS_COLOUR_LUMA_CHROMA) and the result's measured fields. Returns NLMEANS_OK or an
 * error code (NLMEANS_ERROR_TILE for an estimate that is negative or not finite).
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL nlmeans_measured_choice(
    const void* crops, ptrdiff_t crops_stride, int channels, int width, int height,
    double noise_estimate, const nlmeans_settings* settings, nlmeans_result* result);

/*
 * Sequences (since 1.1): one frame of a video or an image series denoised with the search
 * window spread over the frames around it, in time (temporal non-local means). Patches stay
 * 2-D; the candidates are the search positions of every frame given, and their weights and the
 * mean follow the single-image filter over that larger window (the project's docs/temporal.md
 * defines the bytes). With one frame the result is nlmeans_denoise_ex's.
 *
 *     const void* window[5] = {f[t - 2], f[t - 1], f[t], f[t + 1], f[t + 2]};
 *     nlmeans_denoise_frame(window, 5, 2, stride, out, stride, w, h, 1, &settings, NULL);
 *
 * A caller with a temporal radius R passes frames t - R ... t + R, fewer at the ends of the
 * sequence (only the ones that exist), so that at most 2R + 1 frames are needed at once.
 */
#define NLMEANS_MAX_FRAMES 101

/*
 * Denoises frames[current] into dst, searching frames[0] ... frames[count - 1] (in time order,
 * all width x height with `channels` samples of settings.sample_type, each with stride
 * src_stride). dst has the same shape and sample type with its own stride and must not overlap
 * any frame. settings as for nlmeans_denoise_ex (NULL: the defaults; 16-bit and float samples
 * find their weights as the single-image call does for them, sigma in the samples' units); an
 * automatic sigma is nlmeans_estimate_noise_frame's for frames[current] (from the frame and its
 * neighbours), chosen with the windows by the table (NLMEANS_CHOICE_FROM_ESTIMATE, whatever
 * settings.choice says): with more than one frame nlmeans_temporal_choice's, with one
 * nlmeans_automatic_choice's (windows left at 0 for a given sigma likewise; both read the
 * estimate in 8-bit levels). A source_rows callback counts the rows of every frame, and the call
 * waits for all of them; the progress callback counts the rows of dst as for nlmeans_denoise_ex
 * and can stop the call. Luma/chroma colour is refused (NLMEANS_ERROR_COLOUR_MODE). Returns as
 * nlmeans_denoise_ex, and NLMEANS_ERROR_FRAMES.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_denoise_frame(const void* const* frames, int count, int current, ptrdiff_t src_stride,
                      void* dst, ptrdiff_t dst_stride, int width, int height, int channels,
                      const nlmeans_settings* settings, nlmeans_result* result);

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
 * nlmeans_estimate_noise for images of any nlmeans_sample_type (since 1.1): the estimate in the
 * image's units (for float images, of the samples mapped as nlmeans_denoise_ex maps them).
 * Returns as nlmeans_estimate_noise, and NLMEANS_ERROR_SAMPLE_TYPE.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_estimate_noise_ex(const void* src, ptrdiff_t stride, int width, int height, int channels,
                          int sample_type, int threads, double* sigma);

/*
 * The noise estimate of frames[current] of a sequence (frames[0] ... frames[count - 1] in time
 * order, as nlmeans_denoise_frame takes them; count 1 ... NLMEANS_MAX_FRAMES) in the samples'
 * units, into *sigma: the estimate nlmeans_denoise_frame makes for an automatic sigma.
 * With one frame it is nlmeans_estimate_noise_ex's. With more, the frames next to the current
 * one (before and after, those given) say what of the frame's busy parts is noise: what
 * changes from frame to frame once the scene's motion (whole pixels, up to 3 a frame) is
 * followed. Fine texture, which the single-image estimate partly reads as noise, stays the
 * same; the estimate is the single-image one lowered to that difference's, never below half
 * of it (docs/temporal.md). threads as for nlmeans_estimate_noise; the estimate does not
 * depend on them. Returns NLMEANS_OK or as nlmeans_estimate_noise_ex, and NLMEANS_ERROR_FRAMES.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL nlmeans_estimate_noise_frame(
    const void* const* frames, int count, int current, ptrdiff_t stride, int width, int height,
    int channels, int sample_type, int threads, double* sigma);

/*
 * The noise estimate of an image from its parts (since 1.1), for an image that no one process
 * holds whole: statistics of each tile, merged in any order and grouping, give exactly
 * nlmeans_estimate_noise_ex's value for the whole image once they cover it. Statistics are bytes
 * that may be stored or sent between processes and machines: 8 bytes per 8 x 8 block and colour
 * channel of the tile, but never more than for a fifth of the image's blocks, plus 64.
 *
 *     tile source as for nlmeans_denoise_tile, with the halo nlmeans_noise_halo()
 *     nlmeans_noise_statistics(src, stride, channels, &tile, 1, NULL, &size);    (the largest)
 *     nlmeans_noise_statistics(src, stride, channels, &tile, 1, buffer, &size);  (the actual)
 *     nlmeans_noise_merge(a, a_size, b, b_size, merged, &merged_size);
 *     nlmeans_noise_from_statistics(merged, merged_size, &estimate);
 */

/* The pixels around a tile that its statistics read, on every side. */
NLMEANS_IMAGE_API int NLMEANS_IMAGE_CALL nlmeans_noise_halo(void);

/*
 * The statistics of the region `tile` places (its noise_estimate is ignored) from src, which
 * holds the region grown by nlmeans_noise_halo() on every side, clipped at the image's edges
 * (as for nlmeans_denoise_tile), with samples of tile->sample_type, into statistics (which record
 * that type: statistics of different types do not merge). *size is the capacity of statistics on
 * entry and the bytes written on return; with statistics NULL, *size receives the capacity needed
 * and no pixel is read. threads as in nlmeans_options. Returns NLMEANS_OK, or an error code
 * (NLMEANS_ERROR_STATISTICS: the capacity is short; NLMEANS_ERROR_OUT_OF_MEMORY: the region's
 * statistics could need more bytes than this process can address, a region of billions of
 * blocks in a 32-bit process) and then writes nothing.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_noise_statistics(const void* src, ptrdiff_t src_stride, int channels,
                         const nlmeans_tile* tile, int threads, void* statistics, size_t* size);

/*
 * The statistics of two parts of one image (disjoint, each a tile or already merged) merged
 * into `merged`, which may be a or b; *size as for nlmeans_noise_statistics (a_size + b_size
 * always suffices). Returns NLMEANS_ERROR_STATISTICS for statistics this library did not write,
 * of different images or counting a block twice.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL nlmeans_noise_merge(
    const void* a, size_t a_size, const void* b, size_t b_size, void* merged, size_t* size);

/*
 * The noise estimate from statistics that cover the whole image, each block once, into *sigma:
 * nlmeans_estimate_noise_ex's value for the image, in its units. Returns NLMEANS_ERROR_STATISTICS
 * when they do not cover it (a tile missing) or are not this library's.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_noise_from_statistics(const void* statistics, size_t size, double* sigma);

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

/*
 * What an automatic sigma chooses (since 1.1) for an image whose noise estimate is
 * `estimate` (nlmeans_estimate_noise), of `channels` samples per pixel (1 ... 4), decoded
 * from a JPEG file of quality jpeg_quality (0 for any other source): the window sizes into
 * *template_size and *search_size, and the factor the estimate is multiplied by to give
 * sigma into *sigma_factor. With jpeg_quality 0 the windows are nlmeans_default_windows'.
 * Returns NLMEANS_OK, NLMEANS_ERROR_NULL_POINTER, NLMEANS_ERROR_CHANNELS, NLMEANS_ERROR_SIGMA
 * (estimate NaN) or NLMEANS_ERROR_JPEG_QUALITY.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_automatic_choice(double estimate, int channels, int jpeg_quality, int* template_size,
                         int* search_size, double* sigma_factor);

/*
 * The same for a frame searched with the frames around it (nlmeans_denoise_frame with more
 * than one frame): frames from a source that is not JPEG have a table of their own (a smaller
 * search in each frame; larger patches for grey ones), JPEG ones (jpeg_quality set) the
 * single-image choice above. For a sigma the caller gives, the windows are those of this call
 * at estimate = sigma. Returns as nlmeans_automatic_choice.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL
nlmeans_temporal_choice(double estimate, int channels, int jpeg_quality, int* template_size,
                        int* search_size, double* sigma_factor);

/*
 * The check nlmeans_denoise makes of its window sizes, for hosts that check their own
 * settings first (a command line, a binding): each 0 (automatic) or odd, template 1 ...
 * NLMEANS_MAX_TEMPLATE_SIZE, search 3 ... NLMEANS_MAX_SEARCH_SIZE, and template <= search when
 * both are given. Returns NLMEANS_OK, NLMEANS_ERROR_TEMPLATE_SIZE, NLMEANS_ERROR_SEARCH_SIZE
 * or NLMEANS_ERROR_WINDOW_ORDER, in that order of precedence.
 */
NLMEANS_IMAGE_API nlmeans_status NLMEANS_IMAGE_CALL nlmeans_check_windows(int template_size,
                                                                          int search_size);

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
