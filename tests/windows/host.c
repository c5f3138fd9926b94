/* host.c - a Windows host written the way real ones are: it loads nlmeans.dll by name,
 * resolves the six exports with GetProcAddress, filters one job as bands on several
 * threads and checks the bytes. Exit status 0 means every check passed.
 *
 * Usage: host [dll name or path]   (default nlmeans.dll)
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nlmeans.h" /* the border macros only: the functions are found by name */

typedef unsigned char*(__cdecl* BandEntryFn)(int, int, unsigned char*, unsigned char*, int, int,
                                             double, int, int, int, int, int, int);
typedef void(__cdecl* WorkerFn)(int, int, int, int, int, int, double, int, int, int, int, int, int,
                                int, int, int, int, int);
typedef void(__cdecl* InitializeFn)(unsigned char*, unsigned char*, int, int, double, int, int, int,
                                    int, int, int);
typedef void(__cdecl* ProcessFn)(int, int, int, int, int, int, int, int);
typedef unsigned char*(__cdecl* GetResultFn)(void);

static BandEntryFn bandEntry, bandEntry64;
static WorkerFn worker;
static InitializeFn initialize;
static ProcessFn process;
static GetResultFn getResult;

static int failures;

#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            printf("FAIL line %d: ", __LINE__);                                                    \
            printf(__VA_ARGS__);                                                                   \
            printf("\n");                                                                          \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* One job. The hash of its output was recorded from the Linux build of the library: the
 * DLL must produce the same bytes. */
struct Case {
    const char* name;
    int channels, width, height, tws, sws;
    double sigma;
    int bands;
    uint64_t expectedHash;
};

static const struct Case kCases[] = {
    {"colour 48x36 tws 7 sws 21 sigma 10, 4 bands", 3, 48, 36, 7, 21, 10.0, 4,
     0xb695d09b80447561ull},
    {"grey 41x29 tws 5 sws 11 sigma 20, 3 bands", 1, 41, 29, 5, 11, 20.0, 3, 0x16257c73b68f4c10ull},
};

static uint64_t fnv1a(const unsigned char* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

/* A noisy image with ramps and edges, already bordered: the worker only reads offsets. */
static void fillBordered(unsigned char* img, int rows, int cols, int channels, uint32_t seed) {
    uint32_t s = seed;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                int v = (x * 6 + y * 4 + ch * 50) % 220;
                if ((x / 6 + y / 4) % 2)
                    v = 230 - v / 3;
                s = s * 1664525u + 1013904223u;
                v += (int)(s >> 27) - 16;
                img[((size_t)y * cols + x) * channels + ch] = (unsigned char)(v < 0     ? 0
                                                                              : v > 255 ? 255
                                                                                        : v);
            }
}

struct Job {
    const struct Case* c;
    unsigned char *dest, *bordered;
    int rows, cols, band;
    int useWorker; /* call the exported worker instead of the band entry */
    unsigned char* returned;
};

static DWORD WINAPI runBand(LPVOID arg) {
    struct Job* j = (struct Job*)arg;
    const struct Case* c = j->c;
    if (j->useWorker) {
        const int D = c->sws * c->sws;
        worker(j->band, c->bands, c->tws, c->sws, D, c->sws / 2 + 1, 1.0 / (c->tws * c->tws),
               c->tws / 2, D / 2 + 1, c->width, c->height, c->channels, j->cols, j->rows,
               c->channels, c->width, c->height, c->channels);
        j->returned = j->dest;
    } else {
        /* Both names, as hosts use either. */
        BandEntryFn entry = j->band % 2 ? bandEntry64 : bandEntry;
        j->returned = entry(j->band, c->bands, j->dest, j->bordered, c->tws, c->sws, c->sigma,
                            c->channels, c->height, c->width, c->channels, j->rows, j->cols);
    }
    return 0;
}

/* Bands first ... bands - 1 of the job on one thread each, started together. */
static void runThreaded(const struct Case* c, unsigned char* dest, unsigned char* bordered,
                        int rows, int cols, int first, int useWorker) {
    struct Job jobs[16];
    HANDLE threads[16];
    int n = 0;
    for (int b = first; b < c->bands; ++b, ++n) {
        struct Job j = {c, dest, bordered, rows, cols, b, useWorker, NULL};
        jobs[n] = j;
        threads[n] = CreateThread(NULL, 0, runBand, &jobs[n], 0, NULL);
        CHECK(threads[n] != NULL, "CreateThread failed (%lu)", (unsigned long)GetLastError());
    }
    WaitForMultipleObjects((DWORD)n, threads, TRUE, INFINITE);
    for (int i = 0; i < n; ++i) {
        CloseHandle(threads[i]);
        CHECK(jobs[i].returned == dest, "%s: band %d returned %p, not the destination", c->name,
              jobs[i].band, (void*)jobs[i].returned);
    }
}

#if defined(__i386__) && defined(__GNUC__)
/* Calls fn with `words` 32-bit argument words from `args`, entering it with the stack
 * pointer `skew` bytes off the 16-byte boundary: what a 32-bit host that keeps only 4-byte
 * alignment may do. unsigned char* misalignedCall(void* fn, const uint32_t* args,
 * int words, int skew) */
unsigned char* misalignedCall(void* fn, const uint32_t* args, int words, int skew);
__asm__(".text\n"
        ".globl _misalignedCall\n"
        "_misalignedCall:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  movl 16(%ebp), %ecx\n" /* words */
        "  andl $-16, %esp\n"
        "  movl 20(%ebp), %eax\n" /* skew */
        "  leal (,%ecx,4), %edx\n"
        "  subl %edx, %eax\n"
        "  andl $15, %eax\n"
        "  subl %eax, %esp\n" /* so that at entry esp + 4 == -skew (mod 16) */
        "  leal (,%ecx,4), %eax\n"
        "  subl %eax, %esp\n"
        "  movl 12(%ebp), %esi\n"
        "  movl %esp, %edi\n"
        "  cld\n"
        "  rep movsl\n"
        "  call *8(%ebp)\n"
        "  leal -8(%ebp), %esp\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebp\n"
        "  ret\n");

static void checkMisalignedStack(const struct Case* c, const unsigned char* expected,
                                 unsigned char* bordered, int rows, int cols) {
    const size_t size = (size_t)c->height * c->width * c->channels;
    unsigned char* dest = (unsigned char*)malloc(size);
    for (int skew = 0; skew < 16; skew += 4) {
        uint32_t args[14];
        const double sigma = c->sigma;
        memset(dest, 0x5a, size);
        args[0] = 0;
        args[1] = 1;
        args[2] = (uint32_t)(uintptr_t)dest;
        args[3] = (uint32_t)(uintptr_t)bordered;
        args[4] = (uint32_t)c->tws;
        args[5] = (uint32_t)c->sws;
        memcpy(&args[6], &sigma, sizeof sigma);
        args[8] = (uint32_t)c->channels;
        args[9] = (uint32_t)c->height;
        args[10] = (uint32_t)c->width;
        args[11] = (uint32_t)c->channels;
        args[12] = (uint32_t)rows;
        args[13] = (uint32_t)cols;
        unsigned char* r = misalignedCall((void*)bandEntry, args, 14, skew);
        CHECK(r == dest, "%s: stack %d bytes off: returned %p", c->name, skew, (void*)r);
        CHECK(memcmp(dest, expected, size) == 0, "%s: stack %d bytes off: other bytes", c->name,
              skew);
    }
    free(dest);
}
#endif

static void runCase(const struct Case* c) {
    const int extra = NLMEANS_BORDER_REACH(c->tws, c->sws);
    const int rows = c->height + extra, cols = c->width + extra;
    const size_t size = (size_t)c->height * c->width * c->channels;
    unsigned char* bordered = (unsigned char*)malloc((size_t)rows * cols * c->channels);
    unsigned char* single = (unsigned char*)malloc(size);
    unsigned char* dest = (unsigned char*)malloc(size);
    fillBordered(bordered, rows, cols, c->channels, 12345u + (uint32_t)c->channels);

    /* The whole job as band 0 of 1. */
    memset(single, 0x5a, size);
    CHECK(bandEntry(0, 1, single, bordered, c->tws, c->sws, c->sigma, c->channels, c->height,
                    c->width, c->channels, rows, cols) == single,
          "%s: single call did not return the destination", c->name);
    const uint64_t hash = fnv1a(single, size);
    CHECK(hash == c->expectedHash, "%s: output hash 0x%016llx, expected 0x%016llx", c->name,
          (unsigned long long)hash, (unsigned long long)c->expectedHash);
    CHECK(getResult() == single, "%s: GetResult is not the last destination", c->name);

    /* Every band on its own thread through the band entry. */
    memset(dest, 0x5a, size);
    runThreaded(c, dest, bordered, rows, cols, 0, 0);
    CHECK(memcmp(dest, single, size) == 0, "%s: threaded bands differ from one call", c->name);
    CHECK(getResult() == dest, "%s: GetResult after the threaded job", c->name);

    /* Band 0 through the entry, the others through the exported worker, on threads. */
    memset(dest, 0x5a, size);
    struct Job first = {c, dest, bordered, rows, cols, 0, 0, NULL};
    runBand(&first);
    CHECK(first.returned == dest, "%s: band 0 returned %p", c->name, (void*)first.returned);
    runThreaded(c, dest, bordered, rows, cols, 1, 1);
    CHECK(memcmp(dest, single, size) == 0, "%s: worker bands differ from one call", c->name);

#if defined(__i386__) && defined(__GNUC__)
    checkMisalignedStack(c, single, bordered, rows, cols);
#endif
    free(bordered);
    free(single);
    free(dest);
}

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "nlmeans.dll";
    HMODULE dll = LoadLibraryA(name);
    if (!dll) {
        printf("FAIL: LoadLibrary(%s) failed (%lu)\n", name, (unsigned long)GetLastError());
        return 1;
    }
    /* Casting through FARPROC is how Windows hosts do it. */
    bandEntry = (BandEntryFn)(void*)GetProcAddress(dll, "applyFastNLMeansAlgorithmOnImage");
    bandEntry64 = (BandEntryFn)(void*)GetProcAddress(dll, "applyFastNLMeansAlgorithmOnImage_x64");
    worker = (WorkerFn)(void*)GetProcAddress(dll, "processFastNLMeansAlgorithmWithCounter");
    initialize = (InitializeFn)(void*)GetProcAddress(dll, "InitializeNLMeansAlgorithmOnImage");
    process = (ProcessFn)(void*)GetProcAddress(dll, "processFastNLMeans");
    getResult = (GetResultFn)(void*)GetProcAddress(dll, "GetResult");
    if (!bandEntry || !bandEntry64 || !worker || !initialize || !process || !getResult) {
        printf("FAIL: %s lacks one of the six exports\n", name);
        return 1;
    }

    CHECK(getResult() == NULL, "GetResult before any job is %p", (void*)getResult());
    /* The two no-op exports take anything and change nothing. */
    unsigned char canary[4] = {1, 2, 3, 4};
    initialize(canary, canary, 7, 21, 10.0, 3, 1, 1, 3, 1, 1);
    process(4, 7, 21, 1, 1, 3, 11, 3);
    CHECK(getResult() == NULL, "a no-op export changed the job");
    CHECK(canary[0] == 1 && canary[3] == 4, "a no-op export wrote a buffer");

    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i)
        runCase(&kCases[i]);

    FreeLibrary(dll);
    printf("%s: %s (%d-bit host)\n", name, failures ? "FAILED" : "all checks passed",
           (int)(sizeof(void*) * 8));
    return failures ? 1 : 0;
}
