// time_png_write.cpp - the PNG writers on one image: libpng (the command's earlier writer), the
// row writer at each level, filter and thread count, and libdeflate on the whole image as the
// other candidate. Rounds interleave every configuration; the best time of each is printed
// with the file size, after checking that the file decodes to the image.
//
//   time_png_write IMAGE.png [--rounds N] [--filters] [--threads LIST] [--levels LIST]
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_file.h"
#include "png_codec.h"
#include "png_row_filter.h"
#include "png_row_writer.h"

namespace {

using nlm::io::Image;
using nlm::io::PngRowFilter;

// Measures several ways of compressing one decoded image against each other. main turns the
// options into a list of Config entries, each holding a label and a closure that returns the
// encoded bytes, then runs the whole list once per round and keeps the shortest times. The
// closures go through encodePng, rowWriter or libdeflateWhole, while filterName only serves the
// labels. The libpng entry comes first, and the closing table divides the sizes by its size.
const char* filterName(PngRowFilter f) {
    switch (f) {
    case PngRowFilter::sub:
        return "sub";
    case PngRowFilter::up:
        return "up";
    case PngRowFilter::paeth:
        return "paeth";
    case PngRowFilter::minimumSum:
        return "minsum";
    }
    return "?";
}

// Splits at commas and converts with atoi, so 1,4 gives {1, 4}, text that is no number becomes 0
// and an empty string gives an empty list.
std::vector<int> parseList(const char* text) {
    std::vector<int> v;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        v.push_back(std::atoi(item.c_str()));
    return v;
}

struct Config {
    std::string label;
    std::function<std::vector<std::uint8_t>()> encode; // the file's bytes
    // Larger than any real time, so the first round's time replaces it.
    double best = 1e30;
    std::size_t bytes = 0;
};

// Takes the file size from the current position, so f has to stand at the end of what was written.
// A short read returns an empty vector.
std::vector<std::uint8_t> readAll(std::FILE* f) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        bytes.clear();
    return bytes;
}

// Writes to a temporary file and reads it back, so the measured time covers both the file output
// and the copy back into memory.
std::vector<std::uint8_t> rowWriter(const Image& image, const nlm::io::PngSettings& s) {
    std::FILE* f = std::tmpfile();
    auto w = nlm::io::openPngWriter(f, nlm::io::headerOf(image), s, "bench");
    w->writeRows(image.pixels.data(), static_cast<std::ptrdiff_t>(image.width) * image.channels,
                 image.height);
    // Has to precede readAll, which takes the position reached here as the file's length.
    w->finish();
    std::vector<std::uint8_t> bytes = readAll(f);
    std::fclose(f);
    return bytes;
}

// Only the IDAT payload's size matters for the comparison: the zlib stream of the filtered
// rows, compressed in one call.
std::vector<std::uint8_t> libdeflateWhole(const Image& image, PngRowFilter filter, int level) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    // One extra byte per row for the filter type that PNG puts before each row: a colour row 640
    // pixels wide takes 1921 bytes.
    std::vector<std::uint8_t> filtered(image.height * (rowBytes + 1));
    // Serves as the row above the first, which PNG defines as zeros.
    const std::vector<std::uint8_t> zeros(rowBytes);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + y * rowBytes;
        nlm::io::filterPngRow(filter, row, y ? row - rowBytes : zeros.data(), rowBytes,
                              image.channels, filtered.data() + y * (rowBytes + 1));
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, filtered.size()));
    // The buffer starts at the worst-case size, so the stream fits, and is then cut to the length
    // returned.
    out.resize(
        libdeflate_zlib_compress(c, filtered.data(), filtered.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: time_png_write IMAGE.png [--rounds N] [--filters] "
                             "[--threads 1,4] [--levels 1,3,6]\n");
        return 2;
    }
    int rounds = 3;
    bool filters = false;
    // hardware_concurrency may return 0 when the count is unknown.
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> threads = {1, 2, 4, 6, all};
    std::vector<int> levels = {1, 2, 3, 4, 5, 6, 9};
    std::vector<int> deflateLevels = {1, 3, 6, 9};
    PngRowFilter chosen = PngRowFilter::up;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--filters")
            filters = true;
        else if (a == "--threads" && i + 1 < argc)
            threads = parseList(argv[++i]);
        else if (a == "--levels" && i + 1 < argc)
            levels = parseList(argv[++i]);
        else if (a == "--libdeflate-levels" && i + 1 < argc)
            deflateLevels = parseList(argv[++i]);
        else if (a == "--filter" && i + 1 < argc) {
            const std::string f = argv[++i];
            chosen = f == "sub"      ? PngRowFilter::sub
                     : f == "paeth"  ? PngRowFilter::paeth
                     : f == "minsum" ? PngRowFilter::minimumSum
                                     : PngRowFilter::up;
        }
    }
    const Image image = nlm::io::readImage(argv[1]);
    std::printf("%s: %dx%d, %d channels, %zu bytes of samples\n", argv[1], image.width,
                image.height, image.channels, image.pixels.size());

    std::vector<Config> configs;
    // Has to be the first entry: the size ratios at the end use configs.front() as their base.
    configs.push_back({"libpng level 4 adaptive (earlier writer)", [&] {
                           std::vector<std::uint8_t> b = nlm::io::encodePng(image, "bench");
                           std::FILE* f = std::tmpfile(); // the earlier writer wrote the file too
                           std::fwrite(b.data(), 1, b.size(), f);
                           std::fclose(f);
                           return b;
                       }});
    const PngRowFilter all4[] = {PngRowFilter::sub, PngRowFilter::up, PngRowFilter::paeth,
                                 PngRowFilter::minimumSum};
    for (int level : levels)
        for (PngRowFilter f : all4) {
            if (!filters && f != chosen)
                continue;
            for (int t : threads) {
                // With --filters only the first thread count is kept, so the filters are compared
                // without multiplying the runs by the thread list.
                if (filters && t != threads.front())
                    continue;
                char label[96];
                std::snprintf(label, sizeof label, "rows level %d %s %d thread%s", level,
                              filterName(f), t, t == 1 ? "" : "s");
                // level, f and t are captured by value because they are gone when the entry runs;
                // image outlives the list.
                configs.push_back({label, [&image, level, f, t] {
                                       return rowWriter(image, {level, t, f});
                                   }});
            }
        }
    for (int level : deflateLevels) {
        char label[96];
        std::snprintf(label, sizeof label, "libdeflate level %d %s 1 thread (IDAT payload)", level,
                      filterName(chosen));
        configs.push_back(
            {label, [&image, level, chosen] { return libdeflateWhole(image, chosen, level); }});
    }

    for (int r = 0; r < rounds; ++r)
        for (Config& c : configs) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::vector<std::uint8_t> bytes = c.encode();
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            c.best = std::min(c.best, s);
            // One check per entry, outside the timed span. The libdeflate output is a bare zlib
            // stream with no PNG around it, so decodePng is skipped for it; rfind from position 0
            // returns 0 only when the label begins with that word.
            if (r == 0 && c.label.rfind("libdeflate", 0) != 0) {
                const Image back = nlm::io::decodePng(bytes, c.label);
                if (back.pixels != image.pixels || back.channels != image.channels) {
                    std::printf("%s: DECODES TO OTHER PIXELS\n", c.label.c_str());
                    return 1;
                }
            }
            c.bytes = bytes.size();
        }
    // Read after the rounds, since bytes is 0 until an entry has run. A printed ratio of 0.950
    // means 5% smaller than libpng's file.
    const double base = static_cast<double>(configs.front().bytes);
    for (const Config& c : configs)
        std::printf("%-52s %7.3f s %10zu bytes %6.3f x libpng size\n", c.label.c_str(), c.best,
                    c.bytes, c.bytes / base);
    return 0;
}
