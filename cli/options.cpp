// options.cpp - parsing and checking the command line; every error is one line naming the
// option (or operand) at fault.
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "image_file.h"
#include "nlmeans_image.h"
#include "y4m_stream.h"

namespace nlm {
namespace {

// Ends parsing by exception, so a caller sees either a complete Options or an OptionError. Being
// [[noreturn]], it lets a function such as parseColourMode finish on a call to it without a return
// statement.
[[noreturn]] void fail(const std::string& message) {
    throw OptionError("nlmeans: " + message);
}

// Both bounds are inclusive. The whole text must be used up: "12x" is refused because the parse
// stops at the x, while a sign or leading blanks pass, as strtoll takes them.
long long parseInteger(const std::string& option, const std::string& text, long long lo,
                       long long hi) {
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The test for empty text is needed on its own: with nothing to parse, end already points at
    // the terminator and the result would pass as 0.
    if (text.empty() || *end != '\0' || errno == ERANGE)
        fail(option + ": '" + text + "' is not a whole number");
    if (v < lo || v > hi)
        fail(option + ": " + text + " is outside " + std::to_string(lo) + " ... " +
             std::to_string(hi));
    return v;
}

// A window size as the image library's check takes it; 0, the library's "automatic", is
// spelled by leaving the option out.
int parseWindowSize(const std::string& option, const std::string& text, bool isTemplate) {
    // Takes the full range of long long, so that a size out of bounds gets the library's own
    // explanation below and not the generic range message.
    const long long v = parseInteger(option, text, std::numeric_limits<long long>::min(),
                                     std::numeric_limits<long long>::max());
    // Refused here because the library would read 0 as a request for automatic choice and accept
    // it.
    if (v == 0)
        fail(option + ": 0 is not a size (leave " + option + " out to have it chosen)");
    // Everything below 1 or too large for an int becomes -1 before the library sees it. A plain
    // cast could wrap: 4294967299 is 2^32 + 3 and would turn into a believable 3. The error
    // message still quotes the text as typed.
    const int size = v < 1 || v > std::numeric_limits<int>::max() ? -1 : static_cast<int>(v);
    // The size not being parsed is passed as 0, automatic, so that this one is judged alone.
    // Whether the template fits in the search window waits until parseOptions has read both.
    const nlmeans_status status =
        isTemplate ? nlmeans_check_windows(size, 0) : nlmeans_check_windows(0, size);
    if (status != NLMEANS_OK)
        fail(option + ": " + text + " is refused: " + nlmeans_status_message(status));
    return size;
}

// A strength of 0 ... 1000 given to `option`; `other` names the one word it also takes.
double parseSigma(const std::string& option, const std::string& text, const std::string& other) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", hence the isfinite test. A NaN would otherwise slip
    // through the range check below, where both of its comparisons are false.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        fail(option + ": '" + text + "' is neither a number nor '" + other + "'");
    if (v < 0.0 || v > 1000.0)
        fail(option + ": " + text + " is outside 0 ... 1000");
    return v;
}

int parseColourMode(const std::string& text) {
    if (text == "auto")
        return NLMEANS_COLOUR_AUTO;
    if (text == "joint")
        return NLMEANS_COLOUR_JOINT;
    if (text == "luma-chroma")
        return NLMEANS_COLOUR_LUMA_CHROMA;
    fail("--colour-mode: '" + text + "' is none of auto, joint, luma-chroma");
}

// An image, or a y4m stream (which is written only from a y4m INPUT, checked once INPUT is
// read).
void requireImageName(const std::string& what, const std::string& path) {
    if (io::formatForName(path) == io::ImageFormat::unknown && !io::hasY4mExtension(path))
        fail(what + " '" + path + "': " + io::kUnknownImageType);
}

// The pair holds the horizontal and then the vertical reduction of the chroma planes: 4:2:2 halves
// the width only, {2, 1}, and 4:2:0 halves both, {2, 2}.
io::ChromaSampling parseSubsampling(const std::string& text) {
    if (text == "444" || text == "4:4:4")
        return {1, 1};
    if (text == "422" || text == "4:2:2")
        return {2, 1};
    if (text == "420" || text == "4:2:0")
        return {2, 2};
    fail("--subsampling: '" + text + "' is none of 444, 422 and 420");
}

// Never returns ImageFormat::unknown, which the rest of the parsing reads as "--format was not
// given".
io::ImageFormat parseFormat(const std::string& text) {
    if (text == "png")
        return io::ImageFormat::png;
    if (text == "jpeg" || text == "jpg")
        return io::ImageFormat::jpeg;
    if (text == "tiff" || text == "tif")
        return io::ImageFormat::tiff;
    fail("--format: '" + text + "' is none of png, jpeg and tiff");
}

// An INPUT that is a folder stands for the PNG, JPEG and TIFF files in it (by extension, not its
// subfolders), sorted by name; any other INPUT for itself.
std::vector<std::string> imagesOf(const std::string& input) {
    namespace fs = std::filesystem;
    // With an error_code the test does not throw: a path that is missing or cannot be examined
    // counts as no folder and is then checked by its name alone.
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
        requireImageName("INPUT", input);
        return {input};
    }
    std::vector<std::string> images;
    // increment(ec) stands in for ++, which would throw on a read error. A failure to open the
    // folder or to advance ends the loop through ec, and the check after the loop tells it from a
    // normal end.
    for (fs::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind; // a dangling link is no image, not a failure to list
        // The name is tested first, so only files with an image extension are examined further.
        // is_regular_file follows symbolic links, so a link to an image counts, and a folder
        // called "x.png" does not.
        if (io::formatForName(it->path().string()) != io::ImageFormat::unknown &&
            it->is_regular_file(kind))
            images.push_back(it->path().string());
    }
    if (ec)
        fail("INPUT '" + input + "': cannot list the folder: " + ec.message());
    if (images.empty())
        fail("INPUT '" + input + "' is a folder without .png, .jpg, .jpeg, .tif or .tiff files");
    // Directory iteration has no specified order; sorting makes runs repeatable. The comparison is
    // by character, so "img10.png" comes before "img2.png".
    std::sort(images.begin(), images.end());
    return images;
}

// The file name an INPUT gets in --output-dir: its own, with the extension of --format when
// that names another type.
std::string outputName(const std::string& input, io::ImageFormat format) {
    // Dropping the folder part means inputs from different folders can end up with the same name;
    // parseOptions checks for that.
    std::filesystem::path name = std::filesystem::path(input).filename();
    // Types are compared, not spellings: with --format jpeg, "a.jpeg" keeps its name while "a.png"
    // becomes "a.jpg". Only the last extension is replaced, so "a.b.png" becomes "a.b.jpg".
    if (format != io::ImageFormat::unknown && io::formatForName(name.string()) != format)
        name.replace_extension(format == io::ImageFormat::png    ? ".png"
                               : format == io::ImageFormat::jpeg ? ".jpg"
                                                                 : ".tif");
    return name.string();
}

// "-" is standard output, in the --format format; a named OUTPUT takes its extension's,
// which --format may only confirm.
void checkOutputFormat(Options& o, const std::string& output) {
    // Relies on --compare and --format having been read already, so it must run after the option
    // loop, not when the operand is met.
    if (output == "-") {
        if (!o.compare.empty())
            fail("--compare cannot read OUTPUT back from standard output");
        // Standard output has no extension to go by, so the default is settled here and stored in
        // the options. For a named OUTPUT the field stays as --format left it, possibly unknown.
        if (o.outputFormat == io::ImageFormat::unknown)
            o.outputFormat = io::ImageFormat::png;
        return;
    }
    requireImageName("OUTPUT", output);
    if (o.outputFormat != io::ImageFormat::unknown && o.outputFormat != io::formatForName(output))
        fail("--format does not match the extension of OUTPUT '" + output + "'");
}

// Replaces the first occurrence only, and the key must be present: otherwise find returns npos and
// std::string::replace throws std::out_of_range. A marker removed from the help text therefore
// needs its call removed too.
void replace(std::string& text, const std::string& key, const std::string& value) {
    text.replace(text.find(key), key.size(), value);
}

// %g drops trailing zeros, giving "4" and "10.25" where std::to_string would give "4.000000" and
// "10.250000". Its six significant digits fit easily in the buffer.
std::string number(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", v);
    return s;
}

// The library's table of windows by noise estimate, for a channel count and a JPEG quality
// (0: a PNG source, and any given sigma), read back through nlmeans_automatic_choice so that
// the help always shows what the library does: one entry per run of estimates with the same
// windows, found in steps of a quarter level up to where the last run starts.
std::string windowTable(const std::string& label, int channels, int jpegQuality) {
    // A quarter is exact in binary, so 800 additions reach 200 without drift and the last step is
    // included. A change between two steps is shown at the next one: windows that switch at 5.1
    // are listed from 5.25.
    constexpr double kStep = 0.25, kLast = 200.0;
    // The returned text is both what the help prints and what the scan compares to find where a
    // run ends. The factor is requested along with the sizes but plays no part in the runs.
    const auto windowsAt = [channels, jpegQuality](double estimate) {
        int t = 0, s = 0;
        double factor = 0.0;
        nlmeans_automatic_choice(estimate, channels, jpegQuality, &t, &s, &factor);
        return std::to_string(t) + " / " + std::to_string(s);
    };
    // The run starting at 0 is entered before the scan, so runs.back() is valid from the first
    // comparison and the list is never empty.
    std::vector<std::pair<double, std::string>> runs{{0.0, windowsAt(0.0)}};
    for (double estimate = kStep; estimate <= kLast; estimate += kStep)
        if (windowsAt(estimate) != runs.back().second)
            runs.emplace_back(estimate, windowsAt(estimate));
    std::string line = "  " + label, out;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The last run is tested for first, which matters when there is only one: it prints "0 and
        // above" and runs[1] is not read. Runs starting at 0, 4 and 10.5 print as "below 4",
        // "4-10.5" and "10.5 and above".
        std::string range = i + 1 == runs.size() ? number(runs[i].first) + " and above"
                            : i == 0             ? "below " + number(runs[1].first)
                                     : number(runs[i].first) + "-" + number(runs[i + 1].first);
        const std::string entry = range + ": " + runs[i].second + (i + 1 < runs.size() ? "," : "");
        // Wraps between entries, never inside one: if the separating space and the entry would
        // take the line past 92 characters, the line is moved to out and a new one begins with an
        // indent.
        if (line.size() + 1 + entry.size() > 92) {
            out += line + "\n";
            line = "         ";
        }
        line += " " + entry;
    }
    // The unfinished last line is added here with its newline, which is why the text after
    // @WINDOWS@ in the help continues directly behind the marker.
    return out + line + "\n";
}

} // namespace

// Fills the markers between @ signs in a raw string with the library's limits and tables. Other
// numbers, such as the 50 of --temporal or the default of --max-pixels, are plain text and must be
// changed by hand along with the code.
std::string usageText() {
    std::string text = R"(Usage: nlmeans [options] INPUT OUTPUT
       nlmeans [options] INPUT... --output-dir DIR

Removes noise from PNG, JPEG and TIFF images by non-local means. The output format follows
the output file's extension (.png, .jpg, .jpeg, .tif, .tiff). Grey, grey+alpha, RGB, RGBA and palette
images are read; alpha is carried through unchanged (JPEG output drops it), and so are
the Exif block, the ICC profile, XMP and IPTC (see the manual page for what is dropped).
16-bit PNG and TIFF stay 16-bit, float TIFF stays float (--depth chooses); sigma is in
8-bit levels at every depth.

Options:
  --sigma S          filter strength, about the noise standard deviation (0 ... 1000);
                     'auto' (default) estimates it from each input
  --template N       patch side, odd, 1 ... @MAX_TEMPLATE@ (default: chosen from sigma, see below)
  --search N         search window side, odd, 3 ... @MAX_SEARCH@, at least the template
                     (default: chosen from sigma)
  --threads N        worker threads, 1 ... @MAX_THREADS@ (default: the CPUs it may run on)
  --depth D          8 or 16: the bit depth of PNG output (default: the input's; JPEG
                     output is 8-bit); 8 to 16 multiplies by 257, 16 to 8 rounds
  --choice C         how 'auto' chooses sigma and windows: measured (default) tries a dozen
                     settings on sample crops of the image; table takes them from the
                     noise estimate alone (faster, as earlier versions did)
  --rounding R       nearest (default) rounds each filtered sample to the nearest level;
                     truncate rounds down, as the library's first version did (about half
                     a level darker on average)
  --colour-mode M    how colour is filtered: joint (R, G and B together), luma-chroma
                     (luma alone, chroma guided by luma, with its own strength),
                     or auto (default: the library's choice; joint with a given --sigma)
  --chroma-sigma S   the chroma planes' strength in luma-chroma mode, in --sigma's units
                     (0 ... 1000; 'sigma' or 0, the default: the same as --sigma); implies
                     --colour-mode luma-chroma; for a y4m stream the chroma planes'
                     sigma ('sigma': luma's; default: estimated from the chroma planes)
  --reestimate N     y4m streams: estimate automatic strengths every N frames
                     (default: once, from the first frame)
  --temporal R       y4m streams: search the R frames before and after each
                     frame too, 0 ... 50 (default 0: each frame alone); fewer at the
                     stream's ends
  --quality Q        JPEG quality 1 ... 100; a JPEG written from a JPEG INPUT follows the
                     INPUT (its quality as estimated from its tables, its chroma
                     subsampling, progressive or baseline), one from a PNG INPUT gets
                     quality 95, 4:4:4 from quality 90 (else 4:2:0) and baseline
  --subsampling S    444, 422 or 420: the JPEG chroma subsampling
  --progressive      write a progressive JPEG
  --png-level N      PNG compression: 0 none, 1 run-length (default 1: the fastest that
                     compresses, and for photographs about the smallest), 2 ... 9 zlib's
                     levels, slower; they can be smaller for graphics
  --output-dir DIR   write each INPUT to DIR under its own file name; an INPUT that is a
                     folder stands for the PNG, JPEG and TIFF files in it (not its
                     subfolders), in name order; an INPUT is never replaced that way unless
                     --overwrite is given
  --overwrite        let --output-dir replace an INPUT that is already in DIR
  --format F         png, jpeg or tiff: the format written to standard output
                     (OUTPUT '-'; default png), or with --output-dir to every file
                     there (the extension follows)
  --max-pixels N     refuse images of more than N pixels (default 200000000); the
                     limit also bounds the file size read and the memory used; given,
                     it also accepts arithmetic-coded JPEGs far smaller than their image
  --compare CLEAN    print the PSNR of INPUT and of OUTPUT against CLEAN (on
                     standard output; messages and progress go to standard error)
  --side-by-side F   also write INPUT and OUTPUT next to each other to F
  -q, --quiet        no progress bar and no warnings
  -v, --verbose      print the noise estimate, the window sizes and timings
  --version          print the version
  -h, --help         print this help

Defaults: with 'auto', sigma and the windows are measured on the image: about a dozen
settings around the noise estimate are tried on sample crops at fixed positions and the
one of least estimated error (Stein's unbiased risk estimate) is taken; for JPEG inputs
the noise before compression is modelled from the file's own tables and sampling, and
noise that grows with the signal is found by level. -v prints the choice, which given back
as --sigma, --template and --search gives the same bytes (16-bit and float images are
measured in their own levels). Colour JPEG inputs, y4m streams and
--choice table take the table below instead (sigma is the estimate times a factor, the
windows by the estimate, for JPEG by the quality of the file's tables), and with --sigma S
the windows are the PNG ones for an estimate of S.
@WINDOWS@With only one of --template and --search given, the other is the default, kept
no smaller than the template.

INPUT '-' reads standard input and OUTPUT '-' writes standard output (not a terminal).
A y4m video stream as INPUT (mono, 420, 411, 422, 444, 444alpha; 8 to 16 bits) is written as y4m
(OUTPUT *.y4m or '-'), each plane filtered as a grey image, frames as they come:
  ffmpeg -i in.mp4 -f yuv4mpegpipe - | nlmeans - - | ffmpeg -i - out.mp4
OUTPUT is written to a temporary file beside it and renamed into place when complete, so
a failure never leaves a partial file, and OUTPUT may be INPUT. An OUTPUT that exists must
be a regular file (or a symbolic link to one). SIGINT, SIGTERM or SIGHUP during a write
removes the temporary file; the command then ends with that signal (status 128 + n).
Exit status: 0 success, 1 a file could not be read or written, 2 bad options.
)";
    replace(text, "@MAX_TEMPLATE@", std::to_string(NLMEANS_MAX_TEMPLATE_SIZE));
    replace(text, "@MAX_SEARCH@", std::to_string(NLMEANS_MAX_SEARCH_SIZE));
    replace(text, "@MAX_THREADS@", std::to_string(NLMEANS_MAX_THREADS));
    std::string windows;
    // Eight tables result, grey before colour and each with its PNG table first. Each std::pair
    // deduces const char* for its literal, so labels of different lengths can share one
    // initializer list.
    for (const auto& [kind, channels] : {std::pair{"grey", 1}, std::pair{"colour", 3}})
        for (const auto& [source, quality] :
             {std::pair{"PNG", 0}, std::pair{"JPEG q90-100", 95}, std::pair{"JPEG q80-89", 85},
              std::pair{"JPEG q1-79", 60}})
            windows += windowTable(std::string(kind) + " " + source + ":", channels, quality);
    replace(text, "@WINDOWS@", windows);
    return text;
}

// Works in two passes: the loop reads each option on its own, and the checks that involve several
// options or the operands follow it, so the order on the command line does not matter. When an
// option that sets a value is repeated, the last one counts.
Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> operands;
    // Tells an explicit "--colour-mode auto" from the same value left as the default; only the
    // default may be changed by --chroma-sigma.
    bool colourModeGiven = false;
    // An alias for the field in o, so the flag tested further down is the one the caller receives.
    bool& chromaSigmaGiven = o.chromaSigmaGiven;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Everything after "--" is an operand, even when it starts with a dash, which allows a
        // file called "-x.png".
        if (arg == "--") {
            operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
            break;
        }
        // A lone "-" is an operand meaning a standard stream. The size test comes first, so arg[0]
        // is not examined for an empty argument, which also counts as an operand.
        if (arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const std::size_t eq = arg.find('=');
        // Splits at the first '=', so "--compare=a=b.png" keeps "a=b.png" as its value. Short
        // options are not split: "-q=1" stays whole and is reported as unknown. Afterwards arg
        // holds the bare name for the comparisons and messages below.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            // A flag is needed because "--sigma=" supplies an empty value, which is not the same
            // as supplying none.
            inlineValue = true;
        }
        // Advances i when the value is a separate argument, so a branch must call it exactly once.
        // The next argument is taken whatever it looks like: in "--sigma -q" the "-q" is the value
        // and is then refused as a strength.
        auto takeValue = [&]() -> std::string {
            if (inlineValue)
                return value;
            if (i + 1 >= args.size())
                fail(arg + " needs a value");
            return args[++i];
        };
        // Without this call, "--quiet=no" would be accepted and would turn quiet on.
        auto noValue = [&] {
            if (inlineValue)
                fail(arg + " takes no value");
        };
        if (arg == "--sigma") {
            const std::string v = takeValue();
            o.sigma = v == "auto" ? NLMEANS_SIGMA_AUTO : parseSigma(arg, v, "auto");
        } else if (arg == "--template") {
            o.templateSize = parseWindowSize(arg, takeValue(), true);
        } else if (arg == "--search") {
            o.searchSize = parseWindowSize(arg, takeValue(), false);
        } else if (arg == "--threads") {
            // The bounds make the cast to int lossless. 0 cannot be given because it is the stored
            // default, meaning every core.
            o.threads = static_cast<int>(parseInteger(arg, takeValue(), 1, NLMEANS_MAX_THREADS));
        } else if (arg == "--depth") {
            const std::string v = takeValue();
            if (v != "8" && v != "16")
                fail("--depth: '" + v + "' is neither 8 nor 16");
            o.depth = v == "8" ? 8 : 16;
        } else if (arg == "--choice") {
            const std::string v = takeValue();
            if (v != "measured" && v != "table")
                fail("--choice: '" + v + "' is neither measured nor table");
            o.tableChoice = v == "table";
        } else if (arg == "--rounding") {
            const std::string v = takeValue();
            if (v != "nearest" && v != "truncate")
                fail("--rounding: '" + v + "' is neither nearest nor truncate");
            o.truncate = v == "truncate";
        } else if (arg == "--colour-mode" || arg == "--color-mode") {
            o.colourMode = parseColourMode(takeValue());
            colourModeGiven = true;
        } else if (arg == "--chroma-sigma") {
            const std::string v = takeValue();
            // The word 'sigma' and the number 0 are stored alike, so the flag set next is what
            // records that the option was given at all.
            o.chromaSigma = v == "sigma" ? 0.0 : parseSigma(arg, v, "sigma");
            chromaSigmaGiven = true;
        } else if (arg == "--temporal") {
            // A radius of R uses R frames on each side and the frame itself, 2R + 1 in all, which
            // must not exceed NLMEANS_MAX_FRAMES. A radius of 50 takes 101 frames.
            o.temporal =
                static_cast<int>(parseInteger(arg, takeValue(), 0, (NLMEANS_MAX_FRAMES - 1) / 2));
        } else if (arg == "--reestimate") {
            // The upper bound is that of int, so the value fits in a long even where long has 32
            // bits. 0 is refused, being the default that stands for a single estimate.
            o.reestimate = static_cast<long>(
                parseInteger(arg, takeValue(), 1, std::numeric_limits<int>::max()));
        } else if (arg == "--quality") {
            // Starts at 1 because a stored 0 means that no quality was given.
            o.quality = static_cast<int>(parseInteger(arg, takeValue(), 1, 100));
        } else if (arg == "--subsampling") {
            o.subsampling = parseSubsampling(takeValue());
        } else if (arg == "--progressive") {
            noValue();
            o.progressive = true;
        } else if (arg == "--png-level") {
            o.pngLevel = static_cast<int>(parseInteger(arg, takeValue(), 0, 9));
        } else if (arg == "--compare") {
            o.compare = takeValue();
            // "--compare=" gets here with an empty value. An empty string means "not given" in the
            // later checks, so the option would otherwise be dropped without a word.
            if (o.compare.empty())
                fail("--compare needs a file name");
        } else if (arg == "--side-by-side") {
            o.sideBySide = takeValue();
            requireImageName("--side-by-side", o.sideBySide);
        } else if (arg == "--format") {
            o.outputFormat = parseFormat(takeValue());
        } else if (arg == "--max-pixels") {
            // The bounds keep the value positive and at most 2^40, so the conversion to unsigned
            // is exact.
            o.maxPixels =
                static_cast<std::uint64_t>(parseInteger(arg, takeValue(), 1, kMaxMaxPixels));
            o.maxPixelsGiven = true;
        } else if (arg == "--overwrite") {
            noValue();
            o.overwriteInputs = true;
        } else if (arg == "--output-dir") {
            o.outputDir = takeValue();
            // An empty name would otherwise select the INPUT OUTPUT form below, as if the option
            // were absent.
            if (o.outputDir.empty())
                fail("--output-dir needs a directory name");
        } else if (arg == "-q" || arg == "--quiet") {
            noValue();
            o.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            noValue();
            o.verbose = true;
        } else if (arg == "-h" || arg == "--help") {
            noValue();
            o.help = true;
        } else if (arg == "--version") {
            noValue();
            o.version = true;
        } else {
            fail("unknown option '" + arg + "' (see --help)");
        }
    }
    // Returns before the operand checks so that "nlmeans --help" works without files; inputs and
    // outputs are then empty. The loop has already finished, so a bad option elsewhere on the line
    // is still an error.
    if (o.help || o.version)
        return o;
    if (o.quiet && o.verbose)
        fail("--quiet and --verbose cannot be used together");
    // A chroma strength asks for the mode that has one.
    if (chromaSigmaGiven && !colourModeGiven)
        o.colourMode = NLMEANS_COLOUR_LUMA_CHROMA;
    // Must follow the step above, which has already changed an unstated mode. What remains to be
    // caught is an explicit auto or joint.
    if (chromaSigmaGiven && o.colourMode != NLMEANS_COLOUR_LUMA_CHROMA)
        fail("--chroma-sigma is for --colour-mode luma-chroma");
    // Each size was checked when it was parsed, so only the order of the two is of interest here.
    // It cannot be checked in the loop, where the second size may not have been read yet.
    if (nlmeans_check_windows(o.templateSize, o.searchSize) == NLMEANS_ERROR_WINDOW_ORDER)
        fail("--template " + std::to_string(o.templateSize) + " is larger than --search " +
             std::to_string(o.searchSize));

    if (o.outputDir.empty()) {
        if (operands.size() < 2)
            fail(operands.empty() ? "missing INPUT and OUTPUT (see --help)"
                                  : "missing OUTPUT (see --help)");
        if (operands.size() > 2)
            fail("expected INPUT and OUTPUT, got " + std::to_string(operands.size()) +
                 " files (use --output-dir DIR for several inputs)");
        std::error_code ec;
        // A folder is caught here to point the user to --output-dir; an INPUT that does not exist
        // passes and is left for when it is opened.
        if (std::filesystem::is_directory(operands[0], ec))
            fail("INPUT '" + operands[0] +
                 "' is a folder: give --output-dir DIR to denoise the images in it");
        checkOutputFormat(o, operands[1]);
        o.inputs = {operands[0]};
        o.outputs = {operands[1]};
    } else {
        if (operands.empty())
            fail("--output-dir: no INPUT given");
        // Collects the output names across all operands so that no input overwrites another's
        // result. "a/x.png" and "b/x.png" collide, and so do "x.png" and "x.jpg" under --format
        // tiff, both becoming "x.tif".
        std::set<std::string> names;
        for (const std::string& operand : operands) {
            if (operand == "-")
                fail("--output-dir: standard input ('-') has no file name to write under");
            for (const std::string& in : imagesOf(operand)) {
                const std::string name = outputName(in, o.outputFormat);
                if (!names.insert(name).second)
                    fail("--output-dir: two inputs would be written as " + name);
                // Both lists grow together, so outputs[i] belongs to inputs[i].
                o.inputs.push_back(in);
                o.outputs.push_back((std::filesystem::path(o.outputDir) / name).string());
            }
        }
    }
    // Counts the inputs after folders have been expanded, so a folder holding a single image is
    // accepted. When both options are given, the message names --compare.
    if (o.inputs.size() > 1 && (!o.compare.empty() || !o.sideBySide.empty()))
        fail(std::string(o.compare.empty() ? "--side-by-side" : "--compare") +
             " works with a single INPUT");
    return o;
}

} // namespace nlm
