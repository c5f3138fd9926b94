// cli_safety_test.cpp - hostile and unlucky inputs and outputs: headers that claim huge
// images, endless inputs, special files as OUTPUT, --output-dir over the inputs, signals
// during the write, and pipes.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "image_file.h"
#include "scene/scene.h"

// Runs the command as a child process on inputs and outputs that are likely to go wrong, then
// checks its exit status, its one-line message, often its peak memory, and what is left on disk.
// Each test has its own TempDir, so a stray temporary file shows up in its listing. The crafted
// JPEGs are built in memory and written out before the run, and special output nodes are made
// before the listing they are compared with. The signal tests start the process themselves, since
// they need its pid while it runs; environ is declared for that posix_spawn call.
extern char **environ;

using clitest::runCli;
using clitest::runCliPiped;
using clitest::TempDir;
namespace fs = std::filesystem;

namespace {

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. The tests
// use it to hold a failure to a single line of message.
int lineCount(const std::string &s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// JPEG stores its 16-bit numbers high byte first: 16000 is 0x3E80 and goes out as 0x3E, 0x80. A
// value above 65535 would lose its upper bits.
void put16(std::vector<std::uint8_t> &b, int v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The length field counts its own two bytes but not the marker, hence the + 2: the 65-byte table
// below is stored with length 67. A body can therefore be at most 65533 bytes long.
void segment(std::vector<std::uint8_t> &b, int marker, const std::vector<std::uint8_t> &body) {
    b.push_back(0xFF);
    b.push_back(static_cast<std::uint8_t>(marker));
    put16(b, static_cast<int>(body.size()) + 2);
    b.insert(b.end(), body.begin(), body.end());
}

// A JPEG whose frame header claims width x height with `components` full-resolution
// components and whose one scan has no entropy-coded data at all: SOI, a quantisation
// table, the frame (marker `sof`: 0xC0 baseline, 0xC2 progressive, 0xC9 arithmetic,
// 0xCA progressive arithmetic), one-code Huffman tables where they are needed, SOS, EOI.
std::vector<std::uint8_t> emptyScanJpeg(int sof, int width, int height, int components) {
    std::vector<std::uint8_t> b = {0xFF, 0xD8};
    // One byte for precision and table number, then 64 steps of 1. Setting the first byte to 0
    // makes it table 0 with 8-bit steps, the table that every component in the frame refers to.
    std::vector<std::uint8_t> dqt(65, 1);
    dqt[0] = 0;
    segment(b, 0xDB, dqt);
    std::vector<std::uint8_t> frame = {8};
    // The frame header has the height before the width. Swapping these would go unnoticed with the
    // square sizes used below.
    put16(frame, height);
    put16(frame, width);
    frame.push_back(static_cast<std::uint8_t>(components));
    for (int c = 0; c < components; ++c)
        frame.insert(frame.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    segment(b, sof, frame);
    const bool progressive = sof == 0xC2 || sof == 0xCA;
    // Arithmetic coding does not use Huffman tables, so the files with 0xC9 and 0xCA go without
    // this segment.
    if (sof == 0xC0 || sof == 0xC2) {
        std::vector<std::uint8_t> dht;
        // The two values define a DC and an AC table, both with number 0, which is the number the
        // scan selects for each component. One table takes 1 + 16 + 1 = 18 bytes.
        for (std::uint8_t tableClass : {0x00, 0x10}) {
            dht.push_back(tableClass);
            dht.push_back(1); // one code of length 1 ...
            dht.insert(dht.end(), 15, 0);
            dht.push_back(0); // ... for symbol 0
        }
        segment(b, 0xC4, dht);
    }
    std::vector<std::uint8_t> scan = {static_cast<std::uint8_t>(components)};
    for (int c = 0; c < components; ++c)
        scan.insert(scan.end(), {static_cast<std::uint8_t>(c + 1), 0});
    // The first two bytes are the range of coefficients in the scan: 0 to 63 for a sequential
    // file, but 0 to 0 for a progressive one, whose first scan may hold DC coefficients only.
    scan.insert(scan.end(), {0, static_cast<std::uint8_t>(progressive ? 0 : 63), 0});
    segment(b, 0xDA, scan);
    // The end marker follows the scan header directly. With three components the arithmetic file
    // comes to 106 bytes in all, whatever size its frame claims.
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// ---- headers that claim more than the file or the limit allows ------------------------

struct ClaimCase {
    // The name becomes the last part of the test's name, so it must be unique in the list and made
    // of letters, digits and underscores.
    const char *name;
    int sof, width, height, components;
    std::vector<std::string> options;
    // A part of the expected message, which tells a refusal by the pixel limit from one by the
    // file's length.
    const char *reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its reports instead of
// the bytes of the struct.
void PrintTo(const ClaimCase &c, std::ostream *os) {
    *os << c.name;
}

class HugeClaim : public ::testing::TestWithParam<ClaimCase> {};

// Before: the arithmetic file decoded for about 30 s into 3.7 GB and exited 0.
TEST_P(HugeClaim, RefusedAtTheHeaderWithLittleMemory) {
    const ClaimCase &c = GetParam();
    TempDir dir;
    clitest::writeBytes(dir.file("claim.jpg"),
                        emptyScanJpeg(c.sof, c.width, c.height, c.components));
    // The options of the case go in front, so that INPUT and OUTPUT stay the last two arguments.
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--sigma", "5", dir.file("claim.jpg"), dir.file("out.png")});
    const auto r = runCli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(dir.file("claim.jpg")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // The bound is 64 MiB. The samples of 16000 x 16000 pixels in three components take 768
    // million bytes, so a decoder that allocated them and used them before refusing would go far
    // past it.
    EXPECT_LT(r.peakKiB, 64 * 1024) << "the refusal came after a large allocation";
    // The input must be the only entry: neither out.png nor a temporary file may remain.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"claim.jpg"});
}

// The two arithmetic cases claim 256 and 64 million pixels and must fail on the pixel limit. The
// Huffman cases must fail on the file's length: 6000 x 6000 in one component is 750 x 750 = 562500
// blocks, which need over 70000 bytes even at one bit each.
INSTANTIATE_TEST_SUITE_P(
    Cli, HugeClaim,
    ::testing::Values(
        // Arithmetic coding has no bits-per-block floor, so only the pixel limit holds.
        ClaimCase{"ArithmeticOverTheDefaultLimit", 0xC9, 16000, 16000, 3, {}, "--max-pixels"},
        ClaimCase{"ProgressiveArithmeticOverAGivenLimit",
                  0xCA,
                  8000,
                  8000,
                  3,
                  {"--max-pixels", "1000000"},
                  "--max-pixels"},
        // A Huffman-coded block takes at least a bit: 106 bytes cannot code 8000 x 8000.
        ClaimCase{"ProgressiveHuffmanTooFewBytes", 0xC2, 8000, 8000, 3, {}, "cannot hold"},
        ClaimCase{"BaselineTooFewBytes", 0xC0, 6000, 6000, 1, {}, "cannot hold"}),
    [](const auto &info) { return std::string(info.param.name); });

// The image has 20 x 16 = 320 pixels, so limits of 319 and 320 test both sides of the boundary:
// the limit itself is still allowed. The refused run must come first, because the accepted one
// creates the out.png whose absence is checked.
TEST(PixelLimit, RefusesPngAboveItAndAcceptsAnImageAtIt) {
    TempDir dir;
    nlm::writeImage(dir.file("in.png"), nlm::makeScene(20, 16, 3), 95);
    const auto over =
        runCli({"--max-pixels", "319", "--sigma", "5", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(over.status, 1) << over.err;
    EXPECT_NE(over.err.find("20x16 = 320 pixels is larger than the limit of 319"),
              std::string::npos)
        << over.err;
    EXPECT_NE(over.err.find("--max-pixels"), std::string::npos) << over.err;
    EXPECT_FALSE(fs::exists(dir.file("out.png")));
    const auto at =
        runCli({"--max-pixels", "320", "--sigma", "5", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_TRUE(fs::exists(dir.file("out.png")));
}

// Before: the whole input was read first, so /dev/zero grew past a gigabyte before
// "file too large"; an endless PNG-signed stream is now cut at the limit's file size.
TEST(EndlessInput, StopsAtTheSignatureOrTheSizeLimit) {
    TempDir dir;
    // This input never ends, so the run can only finish if the command gives up by itself. Zeros
    // match no image signature, and the low memory bound shows that it did not go on collecting
    // them.
    const auto zeros = runCli({"--sigma", "5", "/dev/zero", dir.file("out.png")});
    EXPECT_EQ(zeros.status, 1) << zeros.err;
    EXPECT_NE(zeros.err.find("/dev/zero: not a PNG or JPEG image"), std::string::npos) << zeros.err;
    EXPECT_LT(zeros.peakKiB, 32 * 1024);

    // The feed begins with the eight bytes of the PNG signature, so the format check lets it
    // through and the size limit has to stop the read. The backslashes are doubled so that printf,
    // not the C++ compiler, turns the escapes into bytes.
    const auto endless =
        runCliPiped({"--max-pixels", "1000", "--sigma", "5", "-", dir.file("out.png")},
                    "printf '\\211PNG\\r\\n\\032\\n'; cat /dev/zero", "");
    EXPECT_EQ(endless.status, 1) << endless.err;
    EXPECT_EQ(lineCount(endless.err), 1) << endless.err;
    EXPECT_NE(endless.err.find("standard input: file is larger than"), std::string::npos)
        << endless.err;
    EXPECT_NE(endless.err.find("--max-pixels"), std::string::npos) << endless.err;
    // This bound is wider than the one for /dev/zero, because here the command may read up to the
    // size limit, more than 64 MiB, before it can tell that the stream is too long.
    EXPECT_LT(endless.peakKiB, 256 * 1024);
    EXPECT_FALSE(fs::exists(dir.file("out.png")));

    // A regular file over the size limit is refused by its size, before it is read.
    clitest::writeBytes(dir.file("big.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    // The size is 64 MiB plus 8 bytes for each of the 1000 allowed pixels plus 1, or 67116865
    // bytes. The signature at the start keeps the refusal from being about the format. Reading the
    // whole file into memory would break the 32 MiB bound below.
    fs::resize_file(dir.file("big.png"), (std::uintmax_t{64} << 20) + 8 * 1000 + 1); // sparse
    const auto big =
        runCli({"--max-pixels", "1000", "--sigma", "5", dir.file("big.png"), dir.file("out.png")});
    EXPECT_EQ(big.status, 1) << big.err;
    EXPECT_NE(big.err.find("big.png: file is larger than"), std::string::npos) << big.err;
    EXPECT_LT(big.peakKiB, 32 * 1024) << "read before its size was checked";
    EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

// ---- outputs that are not plain files -------------------------------------------------

struct SpecialOutput {
    const char *name;
    // Makes dir/out.png; false if this system does not allow it (the case is skipped).
    std::function<bool(const TempDir &)> make;
    // The check uses fs::status, which follows links, so for the two link cases this is the type
    // of the link's target.
    fs::file_type typeAfter; // of the node out.png leads to
    const char *reason;
};

void PrintTo(const SpecialOutput &c, std::ostream *os) {
    *os << c.name;
}

// Binding a Unix socket is what creates its node in the file system. The result is false when no
// socket can be made, when the path does not fit, or when bind fails, and the caller then skips
// the case.
bool makeSocket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Using >= keeps one byte free for the terminating zero, so the strcpy below fits.
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, path.c_str());
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    // Closing the descriptor does not remove the bound node, so the socket file is still there as
    // OUTPUT when the command runs.
    close(fd);
    return bound;
}

class SpecialOutputFile : public ::testing::TestWithParam<SpecialOutput> {};

// Before: a FIFO, a socket, a device node and a link to one were replaced by a PNG file.
TEST_P(SpecialOutputFile, IsRefusedAndLeftAsItWas) {
    const SpecialOutput &c = GetParam();
    TempDir dir;
    nlm::writeImage(dir.file("in.png"), nlm::makeScene(20, 16, 3), 95);
    // The node must exist before the listing below is taken; that listing then includes helper
    // nodes such as "pipe" and "null", and any difference after the run is the command's doing.
    if (!c.make(dir))
        GTEST_SKIP() << "cannot make this kind of file here";
    const std::vector<std::string> before = dir.entries();
    const auto r = runCli({"--sigma", "5", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(dir.file("out.png")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // If the command had renamed its result over out.png, the type would now be that of a regular
    // file.
    EXPECT_EQ(fs::status(dir.file("out.png")).type(), c.typeAfter);
    EXPECT_EQ(dir.entries(), before) << "no temporary file left";
}

// The two link cases show that the command looks at what a link leads to, not just at the link. A
// directory gets its own message, because there the user most likely wanted --output-dir.
INSTANTIATE_TEST_SUITE_P(
    Cli, SpecialOutputFile,
    ::testing::Values(
        SpecialOutput{"Fifo",
                      [](const TempDir &d) { return mkfifo(d.file("out.png").c_str(), 0600) == 0; },
                      fs::file_type::fifo, "not a regular file"},
        SpecialOutput{"LinkToFifo",
                      [](const TempDir &d) {
                          // The link dangles until mkfifo creates its target; the result of mkfifo
                          // alone decides whether the case runs.
                          fs::create_symlink(d.file("pipe"), d.file("out.png"));
                          return mkfifo(d.file("pipe").c_str(), 0600) == 0;
                      },
                      fs::file_type::fifo, "not a regular file"},
        SpecialOutput{"Socket", [](const TempDir &d) { return makeSocket(d.file("out.png")); },
                      fs::file_type::socket, "not a regular file"},
        // A private null device node, so that a regression replaces only the test's own.
        SpecialOutput{"LinkToCharacterDevice",
                      [](const TempDir &d) {
                          fs::create_symlink(d.file("null"), d.file("out.png"));
                          // Making a device node usually needs privileges, so for an ordinary user
                          // mknod fails and the case is skipped.
                          return mknod(d.file("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
                      },
                      fs::file_type::character, "not a regular file"},
        SpecialOutput{"Directory",
                      [](const TempDir &d) { return fs::create_directory(d.file("out.png")); },
                      fs::file_type::directory, "use --output-dir"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RegularOutput, LinkTargetIsReplacedAndPermissionsKept) {
    TempDir dir;
    nlm::writeImage(dir.file("in.png"), nlm::makeScene(20, 16, 3), 95);
    // The old content is not an image, so reading a width of 20 from target.png later proves that
    // it was replaced.
    clitest::writeBytes(dir.file("target.png"), {'o', 'l', 'd'});
    // Mode 0640 differs from the 0644 that a new file gets under the common umask of 022, so
    // permissions that were not carried over would be noticed.
    fs::permissions(dir.file("target.png"), fs::perms(0640));
    // The target is a relative name, which counts from the link's own folder. A command that
    // resolved it from its working directory would miss target.png.
    fs::create_symlink("target.png", dir.file("link.png"));
    const auto r = runCli({"--sigma", "5", dir.file("in.png"), dir.file("link.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Renaming a new file onto link.png itself would have turned the link into a regular file and
    // left the target old.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.png")));
    EXPECT_EQ(nlm::readImage(dir.file("target.png")).width, 20);
    EXPECT_EQ(fs::status(dir.file("target.png")).permissions(), fs::perms(0640));
}

// Before: --output-dir naming the inputs' own folder silently replaced them.
TEST(OutputDir, NeverReplacesAnInputUnlessAskedTo) {
    TempDir dir;
    nlm::writeImage(dir.file("a.png"), nlm::addGaussianNoise(nlm::makeScene(20, 16, 3), 10, 1), 95);
    nlm::writeImage(dir.file("b.png"), nlm::addGaussianNoise(nlm::makeScene(20, 16, 1), 10, 2), 95);
    const auto original = clitest::readBytes(dir.file("b.png"));
    // Both inputs would be replaced, yet one line naming the first is expected, and b.png must
    // stay untouched: the refusal ends the run and is not a skip of a single file.
    const auto refused = runCli({"--sigma", "10", dir.file("a.png"), dir.file("b.png"),
                                 "--output-dir", dir.path().string()});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(lineCount(refused.err), 1) << refused.err;
    EXPECT_NE(refused.err.find(dir.file("a.png")), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
    EXPECT_EQ(clitest::readBytes(dir.file("b.png")), original);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "b.png"}));

    const auto asked = runCli({"--overwrite", "--sigma", "10", dir.file("a.png"), dir.file("b.png"),
                               "--output-dir", dir.path().string()});
    EXPECT_EQ(asked.status, 0) << asked.err;
    // Filtering the noisy picture changes its pixels, so unchanged bytes would mean that
    // --overwrite had no effect.
    EXPECT_NE(clitest::readBytes(dir.file("b.png")), original);
}

// ---- signals during the write ------------------------------------------------------------

// Starts the command with the cleanup signals at their default action (a test runner may
// have them ignored), waits for its temporary file to appear and sends `sig` then.
// Returns false if the run ended before the file was seen.
bool signalDuringWrite(const TempDir &dir, int sig, int *waitStatus) {
    const std::string in = dir.file("in.png"), out = dir.file("out.png");
    // The smallest windows keep the filtering short, so that the run soon reaches the write this
    // function waits for.
    std::vector<std::string> words = {NLMEANS_CLI, "-q",       "--sigma", "5", "--template",
                                      "1",         "--search", "3",       in,  out};
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so words must not change until the spawn is
    // done. The closing null pointer marks the end of the list.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The signal set and the mask above take effect only with these flags. The empty mask matters
    // as well: a signal blocked in the test runner would be blocked in the child and never end it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // A failed spawn looks like a run that was missed: waitStatus is left alone and the caller
    // tries again.
    if (spawned != 0)
        return false;
    bool sent = false;
    // The loop polls without sleeping because the temporary file may exist only briefly. Each pass
    // first asks whether the child has ended, which also reaps it, so the loop ends with the child
    // whether or not a signal was sent.
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            *waitStatus = status;
            return sent;
        }
        if (!sent)
            for (const auto &e : fs::directory_iterator(dir.path())) {
                const std::string name = e.path().filename().string();
                // The temporary file is recognised by its prefix, a dot followed by OUTPUT's name
                // and another dot; rfind with position 0 tests just the start. If the command
                // names its temporary files differently, no signal is sent and the test ends up
                // skipped.
                if (name.rfind(".out.png.", 0) == 0) {
                    kill(pid, sig);
                    sent = true;
                    // This leaves only the directory scan. The outer loop goes on until the child
                    // has ended and its status is known.
                    break;
                }
            }
    }
}

// The parameter is the number of the signal to send.
class SignalDuringWrite : public ::testing::TestWithParam<int> {};

// Before: the partial temporary file (megabytes, hidden) stayed beside OUTPUT.
TEST_P(SignalDuringWrite, RemovesTheTemporaryFileAndDiesOfTheSignal) {
    const int sig = GetParam();
    TempDir dir;
    // Noise compresses badly: about 12 MB of PNG, so the write takes a while.
    nlm::Image noise(2000, 2000, 3);
    // The fixed seed gives the same 2000 x 2000 x 3 = 12 million random samples in every run.
    std::mt19937 rng(7);
    for (auto &v : noise.pixels)
        v = static_cast<std::uint8_t>(rng());
    nlm::writeImage(dir.file("in.png"), noise, 95);
    const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
    bool caught = false;
    for (int attempt = 0; attempt < 8 && !caught; ++attempt) {
        // A run that was missed has already put its result in out.png, so the old content is
        // restored before each attempt.
        clitest::writeBytes(dir.file("out.png"), previous);
        int status = 0;
        caught = signalDuringWrite(dir, sig, &status);
        if (!caught)
            continue; // finished before the write was seen: try again
        // The process must end by the signal itself, not with an exit code of its own, so that a
        // calling shell can see that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
        if (WIFSIGNALED(status))
            EXPECT_EQ(WTERMSIG(status), sig);
        // The listing shows that the temporary file is gone, and the next check that OUTPUT still
        // has its old content, so the interrupted write never touched it.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
        EXPECT_EQ(clitest::readBytes(dir.file("out.png")), previous);
    }
    if (!caught)
        GTEST_SKIP() << "the write was never seen in progress";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SignalDuringWrite, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto &info) {
        // Anything but the first two signals is called "Hup", so another value in the list needs
        // its own name here, or two tests would share one.
        return std::string(info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term" : "Hup");
    });

// ---- pipes -------------------------------------------------------------------------------------

TEST(Pipes, DashReadsStandardInputAndWritesStandardOutput) {
    TempDir dir;
    nlm::writeImage(dir.file("in.png"), nlm::addGaussianNoise(nlm::makeScene(24, 20, 3), 10, 4),
                    95);
    ASSERT_EQ(runCli({"--sigma", "10", dir.file("in.png"), dir.file("file.png")}).status, 0);
    const std::string feed = "cat " + clitest::shellQuoted(dir.file("in.png"));

    const auto png = runCliPiped({"--sigma", "10", "-", "-"}, feed, dir.file("piped.png"));
    EXPECT_EQ(png.status, 0) << png.err;
    // Equal bytes show that reading from a pipe and writing to standard output give the same file
    // as two named paths.
    EXPECT_EQ(clitest::readBytes(dir.file("piped.png")), clitest::readBytes(dir.file("file.png")));

    const auto jpeg =
        runCliPiped({"--sigma", "10", "--format", "jpeg", "-", "-"}, feed, dir.file("piped.jpg"));
    EXPECT_EQ(jpeg.status, 0) << jpeg.err;
    EXPECT_EQ(nlm::readImage(dir.file("piped.jpg")).width, 24);

    const auto named =
        runCliPiped({"--sigma", "10", "-", dir.file("named.png")}, feed, dir.file("stdout"));
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(clitest::readBytes(dir.file("named.png")), clitest::readBytes(dir.file("file.png")));

    // The text has no image signature; the run must fail with status 1 and name the source in
    // words.
    const auto bad = runCliPiped({"--sigma", "10", "-", dir.file("x.png")}, "printf 'hello'",
                                 dir.file("stdout"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("standard input: not a PNG or JPEG image"), std::string::npos)
        << bad.err;
}

TEST(Pipes, ImageDataIsNotWrittenToATerminal) {
    if (std::system("script --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs util-linux script to give the command a terminal";
    TempDir dir;
    nlm::writeImage(dir.file("in.png"), nlm::makeScene(20, 16, 3), 95);
    // script runs the command on a pseudo-terminal and, with -e, passes on its exit status; what
    // the terminal showed is read back from the typescript file.
    const std::string cmd = "script -qec \"'" + std::string(NLMEANS_CLI) + "' --sigma 5 '" +
                            dir.file("in.png") + "' -\" " + dir.file("typescript") +
                            " >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::vector<std::uint8_t> t = clitest::readBytes(dir.file("typescript"));
    const std::string shown(t.begin(), t.end());
    EXPECT_NE(shown.find("standard output is a terminal"), std::string::npos) << shown;
    // The capital letters are part of a PNG's signature, so finding them would mean that the image
    // had started to come out.
    EXPECT_EQ(shown.find("PNG"), std::string::npos) << "image bytes reached the terminal";
}

TEST(Pipes, OptionsThatCannotWorkWithDashExitTwo) {
    TempDir dir;
    nlm::writeImage(dir.file("in.png"), nlm::makeScene(20, 16, 3), 95);
    const std::vector<std::string> cases[] = {
        {"--compare", dir.file("in.png"), dir.file("in.png"), "-"},
        {"--format", "gif", dir.file("in.png"), "-"},
        {"--format", "jpeg", dir.file("in.png"), dir.file("out.png")},
        {"-", "--output-dir", dir.file("d")},
        {"--max-pixels", "0", dir.file("in.png"), dir.file("out.png")},
    };
    for (const auto &args : cases) {
        const auto r = runCli(args);
        // These are errors in the command line itself, which exit with 2, where the failures on
        // data in the tests above exit with 1.
        EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
    }
}

} // namespace
