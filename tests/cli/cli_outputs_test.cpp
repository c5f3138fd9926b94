// cli_outputs_test.cpp - OUTPUT files that must not be replaced (devices, FIFOs, sockets,
// directories, links that lead nowhere, the inputs under --output-dir) and signals during the
// write, at random moments and in the windows of a temporary file's life.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "image_file.h"
#include "scene/scene.h"

extern char** environ;

using clitest::lineCount;
using clitest::runCli;
using clitest::TempDir;
namespace fs = std::filesystem;

namespace {

// ---- outputs that are not plain files -------------------------------------------------

struct SpecialOutput {
    const char* name;
    // Makes dir/out.png; false if this system does not allow it (the case is skipped).
    std::function<bool(const TempDir&)> make;
    fs::file_type typeAfter; // of the node out.png leads to
    const char* reason;
};

void PrintTo(const SpecialOutput& c, std::ostream* os) {
    *os << c.name;
}

bool makeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, path.c_str());
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return bound;
}

class SpecialOutputFile : public ::testing::TestWithParam<SpecialOutput> {};

// Before: a FIFO, a socket, a device node and a link to one were replaced by a PNG file.
TEST_P(SpecialOutputFile, IsRefusedAndLeftAsItWas) {
    const SpecialOutput& c = GetParam();
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 3), {95});
    if (!c.make(dir))
        GTEST_SKIP() << "cannot make this kind of file here";
    const std::vector<std::string> before = dir.entries();
    const auto r = runCli({"--sigma", "5", dir.file("in.png"), dir.file("out.png")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(dir.file("out.png")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    std::error_code ec; // a loop of links has no status: none
    EXPECT_EQ(fs::status(dir.file("out.png"), ec).type(), c.typeAfter);
    EXPECT_EQ(dir.entries(), before) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SpecialOutputFile,
    ::testing::Values(
        SpecialOutput{"Fifo",
                      [](const TempDir& d) { return mkfifo(d.file("out.png").c_str(), 0600) == 0; },
                      fs::file_type::fifo, "not a regular file"},
        SpecialOutput{"LinkToFifo",
                      [](const TempDir& d) {
                          fs::create_symlink(d.file("pipe"), d.file("out.png"));
                          return mkfifo(d.file("pipe").c_str(), 0600) == 0;
                      },
                      fs::file_type::fifo, "not a regular file"},
        SpecialOutput{"Socket", [](const TempDir& d) { return makeSocket(d.file("out.png")); },
                      fs::file_type::socket, "not a regular file"},
        // A private null device node, so that a regression replaces only the test's own.
        SpecialOutput{"LinkToCharacterDevice",
                      [](const TempDir& d) {
                          fs::create_symlink(d.file("null"), d.file("out.png"));
                          return mknod(d.file("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
                      },
                      fs::file_type::character, "not a regular file"},
        SpecialOutput{"Directory",
                      [](const TempDir& d) { return fs::create_directory(d.file("out.png")); },
                      fs::file_type::directory, "use --output-dir"},
        // Before: both links were replaced by a regular file of their own.
        SpecialOutput{"DanglingLink",
                      [](const TempDir& d) {
                          fs::create_symlink(d.file("missing.png"), d.file("out.png"));
                          return true;
                      },
                      fs::file_type::not_found, "is a dangling symbolic link"},
        SpecialOutput{"LoopOfLinks",
                      [](const TempDir& d) {
                          fs::create_symlink(d.file("other.png"), d.file("out.png"));
                          fs::create_symlink(d.file("out.png"), d.file("other.png"));
                          return true;
                      },
                      fs::file_type::none, "is a loop of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegularOutput, LinkTargetIsReplacedAndPermissionsKept) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("in.png"), nlm::makeScene(20, 16, 3), {95});
    clitest::writeBytes(dir.file("target.png"), {'o', 'l', 'd'});
    fs::permissions(dir.file("target.png"), fs::perms(0640));
    fs::create_symlink("target.png", dir.file("link.png"));
    const auto r = runCli({"--sigma", "5", dir.file("in.png"), dir.file("link.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("link.png")));
    EXPECT_EQ(nlm::io::readImage(dir.file("target.png")).width, 20);
    EXPECT_EQ(fs::status(dir.file("target.png")).permissions(), fs::perms(0640));
}

// Before: --output-dir naming the inputs' own folder silently replaced them.
TEST(OutputDir, NeverReplacesAnInputUnlessAskedTo) {
    TempDir dir;
    nlm::io::writeImageFile(dir.file("a.png"),
                            nlm::addGaussianNoise(nlm::makeScene(20, 16, 3), 10, 1), {95});
    nlm::io::writeImageFile(dir.file("b.png"),
                            nlm::addGaussianNoise(nlm::makeScene(20, 16, 1), 10, 2), {95});
    const auto original = clitest::readBytes(dir.file("b.png"));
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
    EXPECT_NE(clitest::readBytes(dir.file("b.png")), original);
}

// Before: a folder as INPUT was "unknown image type", and --format with --output-dir refused.
TEST(OutputDir, AFolderAsInputDenoisesItsImagesInNameOrder) {
    TempDir dir;
    fs::create_directories(dir.file("photos/sub"));
    const nlm::io::Image scene = nlm::addGaussianNoise(nlm::makeScene(20, 16, 3), 10, 1);
    for (const char* name : {"photos/b.png", "photos/a.JPG", "photos/sub/c.png", "photos/d.tif"})
        nlm::io::writeImageFile(dir.file(name), scene, {95});
    clitest::writeBytes(dir.file("photos/notes.txt"), {'h', 'i'});
    fs::create_symlink("missing.png", dir.file("photos/dangling.png"));

    const auto kept =
        runCli({"-v", "--sigma", "10", dir.file("photos"), "--output-dir", dir.file("out")});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(TempDir::entriesOf(dir.file("out")),
              (std::vector<std::string>{"a.JPG", "b.png", "d.tif"}));
    EXPECT_LT(kept.err.find("a.JPG:"), kept.err.find("b.png:")) << kept.err;
    EXPECT_GT(nlm::io::readImage(dir.file("out/a.JPG")).jpegQuality, 0); // still a JPEG

    const auto converted = runCli({"--format", "png", "--sigma", "10", dir.file("photos"),
                                   dir.file("photos/b.png"), "--output-dir", dir.file("png")});
    EXPECT_EQ(converted.status, 2) << "b.png twice: " << converted.err;
    const auto png = runCli(
        {"--format", "png", "--sigma", "10", dir.file("photos"), "--output-dir", dir.file("png")});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(TempDir::entriesOf(dir.file("png")),
              (std::vector<std::string>{"a.png", "b.png", "d.png"}));
    EXPECT_EQ(nlm::io::readImage(dir.file("png/a.png")).jpegQuality, 0); // a PNG now
    const auto jpeg = runCli({"--format", "jpeg", "--sigma", "10", dir.file("photos/b.png"),
                              "--output-dir", dir.file("jpeg")});
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;
    EXPECT_EQ(TempDir::entriesOf(dir.file("jpeg")), std::vector<std::string>{"b.jpg"});

    fs::create_directories(dir.file("empty"));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{dir.file("photos"), dir.file("x.png")}, "is a folder: give --output-dir DIR"},
        {{dir.file("empty"), "--output-dir", dir.file("o")},
         "without .png, .jpg, .jpeg, .tif or .tiff"},
    };
    for (const auto& r : refused) {
        const auto run = runCli(r.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    }
}

// ---- signals during the write ------------------------------------------------------------

// Noise compresses badly: 2000 x 2000 RGB is about 12 MB of PNG, so the write takes a while
// and the decoder's thread is still at work when the temporary file is created.
void writeNoisePng(const std::string& path) {
    nlm::io::Image noise(2000, 2000, 3);
    std::mt19937 rng(7);
    for (auto& v : noise.pixels)
        v = static_cast<std::uint8_t>(rng());
    nlm::io::writeImageFile(path, noise, {95});
}

// Starts the command with the cleanup signals at their default action (a test runner may
// have them ignored), waits for its temporary file to appear and sends `sig` then.
// Returns false if the run ended before the file was seen.
bool signalDuringWrite(const TempDir& dir, int sig, int* waitStatus) {
    const std::string in = dir.file("in.png"), out = dir.file("out.png");
    std::vector<std::string> words = {NLMEANS_CLI, "-q",       "--sigma", "5", "--template",
                                      "1",         "--search", "3",       in,  out};
    std::vector<char*> argv;
    for (std::string& w : words)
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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0)
        return false;
    bool sent = false;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            *waitStatus = status;
            return sent;
        }
        if (!sent)
            for (const auto& e : fs::directory_iterator(dir.path())) {
                const std::string name = e.path().filename().string();
                if (name.rfind(".out.png.", 0) == 0) {
                    kill(pid, sig);
                    sent = true;
                    break;
                }
            }
    }
}

class SignalDuringWrite : public ::testing::TestWithParam<int> {};

// Before: the partial temporary file (megabytes, hidden) stayed beside OUTPUT.
TEST_P(SignalDuringWrite, RemovesTheTemporaryFileAndDiesOfTheSignal) {
    const int sig = GetParam();
    TempDir dir;
    writeNoisePng(dir.file("in.png"));
    const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
    bool caught = false;
    for (int attempt = 0; attempt < 8 && !caught; ++attempt) {
        clitest::writeBytes(dir.file("out.png"), previous);
        int status = 0;
        caught = signalDuringWrite(dir, sig, &status);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
        if (caught && WIFEXITED(status)) {
            // The signal came after the rename: the command finishes and says it succeeded.
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_NE(clitest::readBytes(dir.file("out.png")), previous);
            caught = false;
        }
        if (!caught)
            continue; // finished before the write was seen, or renamed already: try again
        EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
        if (WIFSIGNALED(status))
            EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(clitest::readBytes(dir.file("out.png")), previous);
    }
    if (!caught)
        GTEST_SKIP() << "the write was never seen in progress";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SignalDuringWrite, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
        return std::string(info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term" : "Hup");
    });

// ---- signals in the windows of a temporary file's life ------------------------------------

#ifdef NLMEANS_TEMP_FILE_HOOKS
// Runs the command with the hooks preloaded (temp_file_hooks.c) and `env` added, SIGINT,
// SIGTERM and SIGHUP at their default action and unblocked (a test runner may have them
// ignored or blocked) except that SIGTERM is ignored if `ignoreTerm`, and files limited to
// `maxFileBytes` if not 0. Returns the wait status.
int runHooked(const std::vector<std::string>& args, std::vector<std::string> env, bool ignoreTerm,
              rlim_t maxFileBytes) {
    std::vector<std::string> words = {NLMEANS_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    env.push_back(std::string("LD_PRELOAD=") + NLMEANS_TEMP_FILE_HOOKS);
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            signal(s, SIG_DFL);
        if (ignoreTerm)
            signal(SIGTERM, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (maxFileBytes) {
            const rlimit limit{maxFileBytes, maxFileBytes};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
        }
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// What a run may leave: the new OUTPUT and status 0, or the old OUTPUT and an end by the
// signal (or, where the write fails anyway, status 1). Never a temporary file.
enum class Outcome { replaced, keptByTheSignal, keptByTheFailure };

struct HookCase {
    const char* name;
    const char* hook;  // the step SIGTERM lands at (temp_file_hooks.c)
    bool failingWrite; // files are limited to 64 KiB, so the PNG write fails
    bool ignoreTerm;   // SIGTERM ignored when the command starts
    Outcome outcome;
};

void PrintTo(const HookCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalInWindow : public ::testing::TestWithParam<HookCase> {};

TEST_P(SignalInWindow, LeavesNoTemporaryFileAndAStatusThatTellsWhatHappened) {
    const HookCase& c = GetParam();
    TempDir dir;
    writeNoisePng(dir.file("in.png")); // the decoder's and the filter's threads at work
    const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
    clitest::writeBytes(dir.file("out.png"), previous);
    const std::string fired =
        (dir.path().parent_path() / (dir.path().filename().string() + ".fired")).string();
    const int status =
        runHooked({"-q", "--sigma", "5", "--template", "1", "--search", "3", dir.file("in.png"),
                   dir.file("out.png")},
                  {std::string("NLMEANS_HOOK=") + c.hook,
                   "NLMEANS_HOOK_SIGNAL=" + std::to_string(SIGTERM), "NLMEANS_HOOK_FIRED=" + fired},
                  c.ignoreTerm, c.failingWrite ? 64 * 1024 : 0);
    ASSERT_TRUE(fs::remove(fired)) << "the hook never ran: status " << status;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
    const bool kept = clitest::readBytes(dir.file("out.png")) == previous;
    const bool diedOfTerm = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    const auto exited = [&](int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; };
    switch (c.outcome) {
    case Outcome::replaced:
        EXPECT_TRUE(exited(0)) << "status " << status;
        EXPECT_FALSE(kept);
        break;
    case Outcome::keptByTheSignal:
        EXPECT_TRUE(diedOfTerm) << "status " << status;
        EXPECT_TRUE(kept);
        break;
    case Outcome::keptByTheFailure:
        EXPECT_TRUE(diedOfTerm || exited(1)) << "status " << status;
        EXPECT_TRUE(kept);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SignalInWindow,
    ::testing::Values(
        // Before: a thread other than the writer's ran the handler before the file was
        // recorded, found nothing to remove, and the file stayed.
        HookCase{"JustAfterTheTemporaryFileIsCreated", "open", false, false,
                 Outcome::keptByTheSignal},
        // Before: the record was dropped before the file was removed.
        HookCase{"JustBeforeAFailedWriteRemovesIt", "remove", true, false,
                 Outcome::keptByTheFailure},
        HookCase{"JustBeforeTheRename", "rename-before", false, false, Outcome::replaced},
        // Before: the signal held back during the rename ended the process after it, status
        // 143 with the new OUTPUT in place.
        HookCase{"JustAfterTheRename", "rename-after", false, false, Outcome::replaced},
        HookCase{"IgnoredWhenTheCommandStarted", "open", false, true, Outcome::replaced}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

} // namespace
