// y4m_reader.cpp - the stream header's tags, the FRAME lines and the planes' bytes.
#include "y4m_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "image_file.h"
#include "input_peek.h"

namespace nlm::io {
namespace {

// A W or H value: decimal digits only, at least 1; 0 if anything else or beyond int.
int dimension(const std::string& text) {
    // Ten digits at most keep std::stoll from overflowing, so the range check below settles the
    // rest: "4294967296" has ten digits but exceeds int and gives 0. "0" also gives 0, which the
    // caller treats as invalid.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const long long v = std::stoll(text);
    return v <= std::numeric_limits<int>::max() ? static_cast<int>(v) : 0;
}

// Frame buffers grow with the bytes that come, at least this much at a time, so that a header
// claiming a huge frame allocates only what the stream holds.
constexpr std::size_t kGrowthStep = std::size_t{1} << 20;

} // namespace

bool looksLikeY4m(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= kY4mSignatureSize &&
           std::memcmp(bytes.data(), kY4mSignature, kY4mSignatureSize) == 0;
}

Y4mReader::Y4mReader(const std::string& path, const ReadLimits& limits)
    : name_(displayName(path, false)) {
    if (path == "-") {
        file_ = stdin;
        // Bytes already taken from standard input can't be read from it again, so they are kept
        // here and served before file_. If there are any, the terminal check is skipped.
        pending_ = takePeekedStandardInput();
        if (pending_.empty() && ::isatty(STDIN_FILENO) == 1)
            fail(ErrorCode::cannotOpen, "is a terminal; pipe or redirect a y4m stream into it");
    } else {
        errno = 0;
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_)
            fail(ErrorCode::cannotOpen, std::string("cannot open: ") + std::strerror(errno));
        // Set only once fopen has succeeded, so stdin is never closed by this class.
        ownsFile_ = true;
    }
    // A destructor does not run for an object whose constructor throws, so a file opened above has
    // to be closed here when the header is refused.
    try {
        readHeader(limits);
    } catch (...) {
        if (ownsFile_)
            std::fclose(file_);
        throw;
    }
}

// ownsFile_ stays false and pending_ empty: reading starts at the file's current position, and
// neither a failure here nor the destructor closes it.
Y4mReader::Y4mReader(std::FILE* file, const std::string& name, const ReadLimits& limits)
    : file_(file), name_(name) {
    readHeader(limits);
}

Y4mReader::~Y4mReader() {
    if (ownsFile_)
        std::fclose(file_);
}

void Y4mReader::fail(ErrorCode code, const std::string& reason) const {
    throw Error(code, name_, reason);
}

// Bytes come back as 0 to 255, so a 0xFF byte (255) is not mistaken for the negative EOF.
int Y4mReader::nextByte() {
    if (pendingAt_ < pending_.size())
        return pending_[pendingAt_++];
    const int c = std::getc(file_);
    if (c == EOF && std::ferror(file_))
        fail(ErrorCode::cannotRead, std::string("cannot read: ") + std::strerror(errno));
    return c;
}

// Drains pending_ first, then reads the remainder from file_. A count below the one asked for
// means the stream ended, since a read error throws; callers decide whether that is a truncation.
std::size_t Y4mReader::readBytes(std::uint8_t* to, std::size_t count) {
    const std::size_t fromPending = std::min(count, pending_.size() - pendingAt_);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (fromPending)
        std::memcpy(to, pending_.data() + pendingAt_, fromPending);
    pendingAt_ += fromPending;
    errno = 0;
    const std::size_t n = fromPending + std::fread(to + fromPending, 1, count - fromPending, file_);
    if (n < count && std::ferror(file_))
        fail(ErrorCode::cannotRead, std::string("cannot read: ") + std::strerror(errno));
    return n;
}

// On false, `line` still holds what came before the end; readFrame uses it to tell a clean end
// from a cut line.
bool Y4mReader::readLine(std::string& line, const char* what) {
    line.clear();
    for (;;) {
        const int c = nextByte();
        if (c == EOF)
            return false;
        if (c == '\n')
            return true;
        // The newline counts towards the limit: 4095 characters and a newline pass, a 4096th
        // character throws.
        if (line.size() + 1 >= kY4mMaxLineBytes)
            fail(ErrorCode::corrupt, std::string(what) + " is longer than " +
                                         std::to_string(kY4mMaxLineBytes) + " bytes (no newline)");
        line.push_back(static_cast<char>(c));
    }
}

void Y4mReader::readHeader(const ReadLimits& limits) {
    std::uint8_t signature[kY4mSignatureSize];
    const std::size_t got = readBytes(signature, sizeof signature);
    if (got == 0)
        fail(ErrorCode::notAnImage, "empty, not a y4m stream");
    // A stream shorter than the signature fails here too, because the vector holds only the bytes
    // that arrived.
    if (!looksLikeY4m(std::vector<std::uint8_t>(signature, signature + got)))
        fail(ErrorCode::notAnImage, "not a y4m stream (no YUV4MPEG2 signature)");
    if (!readLine(header_.parameters, "the stream header"))
        fail(ErrorCode::corrupt, "truncated in the stream header");
    // Tags are single letters with their value, separated by spaces; the ones not read here
    // (F, I, A, X...) are kept in `parameters` as they are.
    std::size_t start = 0;
    bool haveWidth = false, haveHeight = false;
    const std::string& p = header_.parameters;
    // For "W4 H2" the first pass takes "W4" and sets start to 3; the second finds no space, so end
    // becomes 5, the tag is "H2" and start = 6 ends the loop. Repeated spaces give empty tags,
    // which are skipped. If a tag occurs twice, the later value wins.
    while (start <= p.size()) {
        const std::size_t end = std::min(p.find(' ', start), p.size());
        const std::string tag = p.substr(start, end - start);
        start = end + 1;
        if (tag.empty())
            continue;
        const std::string value = tag.substr(1);
        if (tag[0] == 'W' || tag[0] == 'H') {
            const int v = dimension(value);
            if (!v)
                fail(ErrorCode::corrupt, "the stream header's " + tag.substr(0, 1) + " '" + value +
                                             "' is not a size of 1 or more pixels");
            (tag[0] == 'W' ? header_.width : header_.height) = v;
            (tag[0] == 'W' ? haveWidth : haveHeight) = true;
        } else if (tag[0] == 'C') {
            header_.colourSpace = value;
        }
    }
    if (!haveWidth || !haveHeight)
        fail(ErrorCode::corrupt,
             std::string("the stream header has no ") + (haveWidth ? "H (height)" : "W (width)"));
    const auto w = static_cast<std::uint64_t>(header_.width);
    const auto h = static_cast<std::uint64_t>(header_.height);
    if (w * h > limits.maxPixels)
        refusePixels(name_, w, h, limits);
    // Eight bytes a pixel is the largest layout: 444alpha has four full-size planes of two-byte
    // samples.
    if (w * h * 8 > std::numeric_limits<std::size_t>::max() / 2)
        fail(ErrorCode::outOfMemory, "frames too large to hold in memory");
    // Done after the loop because tags may come in any order, and the planes need the size and the
    // colour space together. Without a C tag the default set in Y4mHeader applies.
    if (!y4mPlanesOf(header_.colourSpace, header_.width, header_.height, header_.planes,
                     header_.hasAlpha, header_.bitDepth))
        fail(ErrorCode::unsupported,
             "unknown colour space C" + header_.colourSpace +
                 " (mono, 411, 420, 420jpeg, 420mpeg2, 420paldv, 422, 444 and 444alpha are read, "
                 "with p9 ... p16 for more bits a sample)");
}

bool Y4mReader::readFrame(Y4mFrame& frame) {
    const std::string which = "frame " + std::to_string(frames_ + 1);
    std::string line;
    const bool whole = readLine(line, ("the FRAME line of " + which).c_str());
    // Only an end before any byte of the line is the stream's normal end.
    if (!whole && line.empty())
        return false;
    // A cut line that could still have become "FRAME..." is a truncation; anything else is not
    // a FRAME line at all.
    const bool frameSoFar =
        line.compare(0, 5, "FRAME", 0, std::min<std::size_t>(line.size(), 5)) == 0 &&
        (line.size() <= 5 || line[5] == ' ');
    // "FRA" cut by the end of the stream passes on to the truncation error below, while "FRA" with
    // a newline, an empty line or "FRAMES" is refused here.
    if (!frameSoFar || (whole && line.size() < 5))
        fail(ErrorCode::corrupt, which + " does not start with a FRAME line");
    if (!whole)
        fail(ErrorCode::corrupt, "truncated in the FRAME line of " + which);
    // The space after FRAME stays in the parameters, so "FRAME" plus this string gives the line
    // back.
    frame.parameters = line.substr(5);
    const std::size_t total = header_.frameBytes();
    std::size_t have = 0;
    while (have < total) {
        // A new buffer doubles as data arrives: a 3 MiB frame is read at sizes of 1, 2 and 3 MiB.
        // A buffer reused from an earlier frame of this size is filled in one read.
        if (frame.samples.size() < total) {
            const std::size_t size =
                std::min(total, std::max(have + kGrowthStep, frame.samples.size() * 2));
            try {
                frame.samples.resize(size);
            } catch (const std::bad_alloc&) {
                fail(ErrorCode::outOfMemory, "frames too large to hold in memory");
            }
        }
        // A reused buffer may be larger than this frame; reading past `total` would swallow the
        // next FRAME line.
        const std::size_t want = std::min(total, frame.samples.size()) - have;
        const std::size_t n = readBytes(frame.samples.data() + have, want);
        have += n;
        if (n < want)
            fail(ErrorCode::corrupt, "truncated: " + which + " has " + std::to_string(have) +
                                         " of its " + std::to_string(total) + " bytes");
    }
    // Cuts down a larger reused buffer, so that samples holds exactly one frame.
    frame.samples.resize(total);
    // Counted only once the frame is complete, so a failed frame is not included in framesRead().
    ++frames_;
    return true;
}

} // namespace nlm::io
