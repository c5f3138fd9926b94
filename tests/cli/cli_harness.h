// cli_harness.h - runs the built nlmeans command on files in a private temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image.h"

namespace clitest {

struct RunResult {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
    long peakKiB = 0; // the largest resident size of the run (the command or its shell)
};

// Runs the command with `args` (each passed as one word) from a shell.
RunResult runCli(const std::vector<std::string>& args);

// As runCli, with standard input the output of the shell command `feed` (a pipe) and
// standard output written to the file `outFile` (`out` stays empty).
RunResult runCliPiped(const std::vector<std::string>& args, const std::string& feed,
                      const std::string& outFile);

// Lines of a message (newlines counted).
int lineCount(const std::string& s);

// The number after the first `key` in a message, as printed (up to the next comma, space or
// newline); empty when `key` is not there.
std::string printedAfter(const std::string& text, const std::string& key);

// Single-quoted for the shell.
std::string shellQuoted(const std::string& s);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }
    std::vector<std::string> entries() const; // file names, sorted
    static std::vector<std::string> entriesOf(const std::string& folder);

  private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Writes a PNG straight through libpng, for the kinds the command's own writer never makes:
// colourType is a PNG_COLOR_TYPE_*, depth 8 or 16; `samples` holds one value per sample
// (palette indexes for palette images), high byte first for 16 bits.
void writeRawPng(const std::string& path, int w, int h, int colourType, int depth,
                 const std::vector<std::uint8_t>& samples,
                 const std::vector<std::uint8_t>& paletteRgb = {}, bool interlaced = false);

// "PSNR NAME: 31.20 dB" lines of a --compare run, in order.
std::vector<double> psnrLines(const std::string& out);

} // namespace clitest
