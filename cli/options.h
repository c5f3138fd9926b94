// options.h - the command line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_file.h"
#include "nlmeans_image.h"

namespace nlm {

// what() is the complete one-line message; the command exits with status 2.
class OptionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Options {
    double sigma = NLMEANS_SIGMA_AUTO; // --sigma auto: estimated from each input
    int templateSize = 0;              // 0: chosen from sigma
    int searchSize = 0;                // 0: chosen from sigma
    int threads = 0;                   // 0: every core
    // JPEG output: from a JPEG INPUT its quality, chroma sampling and progressive mode unless
    // given here; from another INPUT these (quality 0: the default, 95).
    int quality = 0;                // --quality
    io::ChromaSampling subsampling; // --subsampling 444|422|420
    bool progressive = false;       // --progressive
    bool truncate = false;    // --rounding truncate: the means truncated, as the library's 1.0
    int depth = 0;            // --depth 8 or 16 for PNG output; 0: the input's
    bool tableChoice = false; // --choice table: an automatic sigma from the table alone
    int colourMode = NLMEANS_COLOUR_AUTO; // --colour-mode
    double chromaSigma = 0.0;             // --chroma-sigma; 0: follows sigma
    // Whether --chroma-sigma was given: a y4m stream's chroma strength is otherwise estimated
    // from its own planes.
    bool chromaSigmaGiven = false;
    long reestimate = 0; // --reestimate N: a y4m stream's automatic strengths every N frames
    int temporal = 0;    // --temporal R: a y4m stream's search over R frames before and after
    int pngLevel = io::kDefaultPngLevel;
    std::string compare;
    std::string sideBySide;
    std::string outputDir;
    std::uint64_t maxPixels = io::kDefaultMaxPixels;
    bool maxPixelsGiven = false; // then also a tiny arithmetic-coded JPEG may claim that many
    io::ImageFormat outputFormat =
        io::ImageFormat::unknown; // --format; for OUTPUT "-" png if unset
    bool overwriteInputs = false; // --overwrite: --output-dir may replace an INPUT
    bool quiet = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs; // one per input
};

// The window and thread limits are the image library's (nlmeans_image.h).
constexpr long long kMaxMaxPixels = 1LL << 40;

// Parses and checks everything that can be checked without touching a file.
Options parseOptions(const std::vector<std::string>& args);

// --help, with the limits and the default windows read from the image library.
std::string usageText();

} // namespace nlm
