/*
 * nlmeans.h - the C interface of the nlmeans denoising library.
 *
 * The library removes noise from 8-bit images (three interleaved channels or one) by
 * non-local means. The host does all image handling: it hands over a border-extended copy
 * of the source (the "bordered source") and a destination buffer of the source's size, and
 * cuts the image into horizontal bands that it filters from its own threads. The library
 * starts no threads, opens no files and has no configuration.
 *
 * Buffers: 8-bit samples, rows top to bottom, no padding between rows, the channel bytes
 * of a pixel consecutive. Sample ch of pixel (row, col) of an image w pixels wide with c
 * channels is the byte at (row * w + col) * c + ch.
 *
 * Geometry. With tws = templeteWindowSize and sws = searchWindowSize, let
 *     tr = tws / 2,   sr = sws / 2 + 1.
 * Destination pixel (y, x) is the weighted mean of the bordered pixels (y + r + tr,
 * x + c + tr) for 0 <= r, c < sws, weighted by how closely the patch at (y + r, x + c)
 * matches the reference patch at (y + sr, x + sr). The bordered source must have at least
 *     hSrc + max(sws - 1, sr) + tws - 1  rows and
 *     wsrc + max(sws - 1, sr) + tws - 1  pixels per row.
 * Because the reference patch sits at sr = sws/2 + 1 while the averaged pixels are centred
 * on sws/2, the border that keeps the output in place (no shift) is
 *     top and left:      sr + tr                      (14 for tws 7, sws 21)
 *     bottom and right:  sws + tws - 2 - (sr + tr)    (12 for tws 7, sws 21)
 * for sws >= 3. Source pixel (y, x) is then bordered pixel (y + sr + tr, x + sr + tr).
 * NLMEANS_BORDER_BEFORE and NLMEANS_BORDER_AFTER below give these two, NLMEANS_BORDER_REACH
 * their sum. Fill the border by reflecting the image with the edge pixel as the mirror, not
 * repeated (... c b | a b c ...), to get the bytes of the nlmeans command.
 *
 * Output samples are the weighted means truncated, not rounded, so a flat area can come
 * out one level darker.
 *
 * Threads. Call the band entry once for every band index 0 ... totalThreadCount - 1, in
 * any order, from any threads, with otherwise identical arguments; each call writes only
 * the destination rows of its own band. The result is the same bytes as one call with band
 * 0 of 1. The library holds one job at a time: calls of two different jobs must not
 * overlap.
 *
 * Refused calls. Arguments that would crash or touch memory outside the buffers they
 * declare are refused: the call writes nothing, changes no state, prints one line on
 * standard error naming the argument and its value, and the band entry returns NULL.
 */
#ifndef NLMEANS_H
#define NLMEANS_H

#define NLMEANS_VERSION_MAJOR 1
#define NLMEANS_VERSION_MINOR 0
#define NLMEANS_VERSION_PATCH 0
#define NLMEANS_VERSION_STRING "1.0.0"

#if defined(_WIN32)
#define NLMEANS_CALL __cdecl
#if defined(NLMEANS_BUILDING_LIBRARY)
#define NLMEANS_API __declspec(dllexport)
#else
#define NLMEANS_API
#endif
#else
#define NLMEANS_CALL
#if defined(NLMEANS_BUILDING_LIBRARY)
#define NLMEANS_API __attribute__((visibility("default")))
#else
#define NLMEANS_API
#endif
#endif

/* The rows (and pixels per row) a band reads beyond the ones it filters, and the aligning
 * border before (top, left) and after (bottom, right) the image, for window sides tws, sws. */
#define NLMEANS_BORDER_REACH(tws, sws)                                                             \
    ((((sws)-1) > ((sws) / 2 + 1) ? ((sws)-1) : ((sws) / 2 + 1)) + (tws)-1)
#define NLMEANS_BORDER_BEFORE(tws, sws) ((sws) / 2 + 1 + (tws) / 2)
#define NLMEANS_BORDER_AFTER(tws, sws)                                                             \
    (NLMEANS_BORDER_REACH(tws, sws) - NLMEANS_BORDER_BEFORE(tws, sws))

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Filters band Thcount of totalThreadCount of one job and returns Resultarr.
 *
 * Resultarr: destination, hSrc rows x wsrc pixels x channelsSrc bytes.
 * borderedArr: bordered source, HBroder rows x WBorder pixels x channelBroder bytes.
 * channelsSrc: 3 selects the colour path, 1 the grey path; any other count filters
 * nothing (the call still returns Resultarr). The pixel step in the bordered source is 3
 * (colour) or 1 (grey) bytes whatever channelBroder says.
 * sigma: filter strength; only sigma * sigma matters. Larger values smooth more.
 *
 * If templeteWindowSize > searchWindowSize the library prints
 * "searchWindowSize should be larger than templeteWindowSize" on standard output and ends
 * the process with exit status 1. Refused arguments and allocation failures return NULL
 * and write no row of the band. Thread-safe for the bands of one job.
 */
NLMEANS_API unsigned char* NLMEANS_CALL applyFastNLMeansAlgorithmOnImage(
    int Thcount, int totalThreadCount, unsigned char* Resultarr, unsigned char* borderedArr,
    int templeteWindowSize, int searchWindowSize, double sigma, int channelsSrc, int hSrc, int wsrc,
    int channelBroder, int HBroder, int WBorder);

/* Another name for applyFastNLMeansAlgorithmOnImage; identical in every respect. */
NLMEANS_API unsigned char* NLMEANS_CALL applyFastNLMeansAlgorithmOnImage_x64(
    int Thcount, int totalThreadCount, unsigned char* Resultarr, unsigned char* borderedArr,
    int templeteWindowSize, int searchWindowSize, double sigma, int channelsSrc, int hSrc, int wsrc,
    int channelBroder, int HBroder, int WBorder);

/*
 * The band worker: filters band `count` of the job that the last band-entry call stored,
 * with the weight table that call built. Lets a host that has made one band-entry call run
 * the remaining bands directly. The derived quantities must be those of the band entry:
 * D = sws * sws, sr = sws / 2 + 1, tdiv = 1.0 / (tws * tws), tr = tws / 2, H = D / 2 + 1.
 * (widthDest, heightDest, channelsDest) describe the destination, (widthIm, heightIm,
 * channelsIm) the bordered source, (widthSrc, heightSrc) the filtered area; channelsSrc
 * must equal the channel count of the last band-entry call. Refused calls print one line
 * on standard error and write nothing. Thread-safe for the bands of one job.
 */
NLMEANS_API void NLMEANS_CALL processFastNLMeansAlgorithmWithCounter(
    int count, int totalThreadCount, int templeteWindowSize, int searchWindowSize, int D, int sr,
    double tdiv, int tr, int H, int widthDest, int heightDest, int channelsDest, int widthIm,
    int heightIm, int channelsIm, int widthSrc, int heightSrc, int channelsSrc);

/* Accepts its arguments and does nothing (kept for hosts that call it). */
NLMEANS_API void NLMEANS_CALL InitializeNLMeansAlgorithmOnImage(
    unsigned char* Resultarr, unsigned char* borderedArr, int templeteWindowSize,
    int searchWindowSize, double sigma, int channelsSrc, int hSrc, int wsrc, int channelBroder,
    int HBroder, int WBorder);

/* Accepts its arguments and does nothing (kept for hosts that call it). */
NLMEANS_API void NLMEANS_CALL processFastNLMeans(int threadCount, int templateWindowSize,
                                                 int searchWindowSize, int withBorderImage,
                                                 int heightBorderImage, int channelBorderImage,
                                                 int sr, int tr);

/* The destination pointer of the last accepted band-entry call; NULL before the first. */
NLMEANS_API unsigned char* NLMEANS_CALL GetResult(void);

#ifdef __cplusplus
}
#endif

#endif /* NLMEANS_H */
