// cli_harness.cpp - process running, temporary folders and a raw PNG writer for the tests.
#include "cli_harness.h"

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace clitest {
namespace {

// Makes any string one shell word: inside single quotes only the quote itself is special, so it is
// closed, escaped and reopened. it's becomes 'it'\''s', and an empty string becomes '', which
// still counts as an argument.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so readBytes then gives an empty vector.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

namespace {

RunResult runCommand(const std::vector<std::string>& args, const std::string& feed,
                     const std::string& outFile) {
    // Holds the captured streams and is deleted on return, so both must be read into the result
    // before then.
    TempDir io;
    std::string cmd = quote(NLMEANS_CLI);
    for (const std::string& a : args)
        cmd += " " + quote(a);
    const std::string out = outFile.empty() ? io.file("stdout") : outFile;
    cmd += " >" + quote(out) + " 2>" + quote(io.file("stderr"));
    // `feed` is shell text and goes in unquoted. The parentheses send the output of all its
    // commands down the pipe, as in "printf ...; cat ...". The pipeline's status is that of its
    // last command, so a feed cut off early does not change it. Without a feed, /dev/null keeps
    // the command from waiting on a terminal.
    cmd = feed.empty() ? cmd + " </dev/null" : "(" + feed + ") | " + cmd;
    // As std::system, but with the shell's rusage, which takes in the command it waited for.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    int raw = 0;
    rusage usage{};
    RunResult r;
    if (pid < 0 || wait4(pid, &raw, 0, &usage) != pid)
        throw std::runtime_error("cannot run: " + cmd);
    // Death by a signal is reported the shell's way, so a crash reads the same whether the shell
    // or the command itself took the signal: SIGSEGV (11) gives 139.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.peakKiB = usage.ru_maxrss;
    if (outFile.empty())
        r.out = slurp(out);
    r.err = slurp(io.file("stderr"));
    return r;
}

} // namespace

std::string shellQuoted(const std::string& s) {
    return quote(s);
}

std::string printedAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + key.size();
    // With no delimiter left, find_first_of returns npos and substr takes the rest of the text.
    return text.substr(from, text.find_first_of(", \n", from) - from);
}

// A last line without its newline is not counted: "a\nb" gives 1.
int lineCount(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

RunResult runCli(const std::vector<std::string>& args) {
    return runCommand(args, "", "");
}

RunResult runCliPiped(const std::vector<std::string>& args, const std::string& feed,
                      const std::string& outFile) {
    return runCommand(args, feed, outFile);
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false for a name already taken, and the loop draws another; other
    // errors throw. The counter sets folders of one process apart, the random number those of
    // parallel processes.
    for (;;) {
        path_ =
            base / ("nlmeans-cli-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        if (fs::create_directory(path_))
            break;
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
    return entriesOf(path_.string());
}

std::vector<std::string> TempDir::entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    const std::string s = slurp(path);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void writeRawPng(const std::string& path, int w, int h, int colourType, int depth,
                 const std::vector<std::uint8_t>& samples,
                 const std::vector<std::uint8_t>& paletteRgb, bool interlaced) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Whole RGB triples only: 7 bytes give two entries.
    for (std::size_t i = 0; i + 2 < paletteRgb.size(); i += 3)
        palette.push_back({paletteRgb[i], paletteRgb[i + 1], paletteRgb[i + 2]});
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // The row length comes from the data, not from `w`, so `samples` must hold exactly `h` full
    // rows: 4 x 2 RGB at 16 bits is 48 bytes, 24 per row.
    const std::size_t rowBytes = samples.size() / static_cast<std::size_t>(h);
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(samples.data() + y * rowBytes);
    png_write_image(png, rows.data()); // all seven passes when interlaced
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

std::vector<double> psnrLines(const std::string& out) {
    std::vector<double> values;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PSNR ", 0) != 0)
            continue;
        // The last ": " is taken, so a name may contain one itself; atof stops at " dB".
        const std::size_t colon = line.rfind(": ");
        values.push_back(std::atof(line.c_str() + colon + 2));
    }
    return values;
}

} // namespace clitest
