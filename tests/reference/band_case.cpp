// band_case.cpp - runs table cases through the library and through the reference.
#include "band_case.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "nlmeans.h"

namespace nlmeans_reference {

namespace {

// Checks the library against the plain reference: each case becomes a picture, a bordered copy and
// an arbitrary initial destination, which both sides filter before their buffers are compared byte
// for byte. matchesReference goes through the exported entry and worker, kernelMatchesReference
// calls the band kernels directly, and both take their expectation from referenceResult. Picture,
// initial bytes and band order follow from the case's seed, so a printed case can be rebuilt.
const char* modeName(BandMode m) {
    switch (m) {
    case BandMode::Sequential:
        return "sequential";
    case BandMode::Threaded:
        return "threaded";
    case BandMode::EntryThenWorker:
        return "entry+worker";
    case BandMode::EntryThenThreadedWorker:
        return "entry+threaded worker";
    }
    return "?";
}

// The bordered dimensions as told to the library. WBorder * channelBroder must stay the row stride
// in bytes, whichever way they are declared.
struct Declared {
    int channelBroder, HBroder, WBorder;
};

// A 3-channel bordered row of 20 pixels is declared either as 3 channels by 20 or, with
// strideInBytes, as 1 channel by 60; the stride is 60 bytes both ways.
Declared declaredBordered(const BandCase& c, const Image& bordered) {
    if (c.strideInBytes)
        return {1, bordered.height, bordered.width * bordered.channels};
    return {bordered.channels, bordered.height, bordered.width};
}

// Bytes the destination holds before filtering: arbitrary, so that a byte the library
// fails to write, or writes where the reference does not, shows up.
std::vector<std::uint8_t> initialDestination(const BandCase& c) {
    // A negative channel count gives an empty buffer here instead of wrapping to a huge size.
    std::vector<std::uint8_t> d(static_cast<std::size_t>(c.height) * c.width *
                                std::max(c.channels, 0));
    // Expected and received buffers start from this same sequence, so bytes that neither side
    // writes compare equal. The xor keeps the seed different from the picture's.
    std::mt19937 rng(c.seed ^ 0x5bd1e995u);
    for (auto& v : d)
        v = static_cast<std::uint8_t>(rng());
    return d;
}

// A seeded permutation of 0 ... bands - 1. Its first element is the band that goes through the
// entry in the worker modes.
std::vector<int> bandOrder(const BandCase& c) {
    std::vector<int> order(static_cast<std::size_t>(c.bands));
    for (int b = 0; b < c.bands; ++b)
        order[b] = b;
    std::mt19937 rng(c.seed * 2654435761u + 17u);
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

// Returns only after the last task has finished, because callers compare the buffers straight
// afterwards and the tasks refer to the callers' locals.
void runAll(const std::vector<std::function<void()>>& tasks, bool threaded) {
    if (!threaded) {
        for (const auto& t : tasks)
            t();
        return;
    }
    std::vector<std::thread> threads;
    for (const auto& t : tasks)
        threads.emplace_back(t);
    for (auto& t : threads)
        t.join();
}

// Filters all rows in one call, so the expectation does not depend on how many bands there are or
// in which order they run. With 2 channels, for example, filterRows writes nothing and the initial
// bytes are the expectation.
std::vector<std::uint8_t> referenceResult(const BandCase& c, const Image& bordered) {
    std::vector<std::uint8_t> expected = initialDestination(c);
    const Declared dec = declaredBordered(c, bordered);
    Job job;
    job.tws = c.tws;
    job.sws = c.sws;
    job.sigma = c.sigma;
    job.channels = c.channels;
    job.hSrc = c.height;
    job.wsrc = c.width;
    job.bordered = bordered.data();
    job.channelBroder = dec.channelBroder;
    job.HBroder = dec.HBroder;
    job.WBorder = dec.WBorder;
    job.nearest = c.nearest;
    filterRows(job, 0, c.height, expected.data());
    return expected;
}

::testing::AssertionResult compare(const BandCase& c, const std::vector<std::uint8_t>& got,
                                   const std::vector<std::uint8_t>& expected) {
    const std::string diff = firstDifference(got, expected, c.width, c.channels);
    if (diff.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << c << ": " << diff;
}

} // namespace

// Optional parts appear only when set: the default case prints as {channels 3, 8x8, tws 3, sws 7,
// sigma 10, 1 band(s) sequential, seed 1}, height before width.
std::ostream& operator<<(std::ostream& os, const BandCase& c) {
    return os << "{channels " << c.channels << ", " << c.height << "x" << c.width << ", tws "
              << c.tws << ", sws " << c.sws << ", sigma " << c.sigma << ", " << c.bands
              << " band(s) " << modeName(c.mode) << (c.x64Name ? ", _x64 entry" : "")
              << (c.extraRows || c.extraColumns ? ", padding " + std::to_string(c.extraRows) +
                                                      "r/" + std::to_string(c.extraColumns) + "c"
                                                : std::string())
              << (c.strideInBytes ? ", stride in bytes" : "") << (c.nearest ? ", nearest" : "")
              << ", seed " << c.seed << "}";
}

// Channel counts other than 1 get a 3-channel picture, so a case with an unsupported count still
// has real pixels behind it.
Image caseSource(const BandCase& c) {
    return randomImage(c.seed, c.height, c.width, c.channels == 1 ? 1 : 3);
}

Image caseBordered(const BandCase& c, const Image& source) {
    return borderedCopy(source, aligningBorder(c.tws, c.sws), c.extraRows, c.extraColumns);
}

std::string firstDifference(const std::vector<std::uint8_t>& got,
                            const std::vector<std::uint8_t>& expected, int width, int channels) {
    // Checked first because the loop below indexes both buffers by the size of one.
    if (got.size() != expected.size())
        return "sizes differ: " + std::to_string(got.size()) + " vs " +
               std::to_string(expected.size());
    std::size_t first = got.size(), count = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i]) {
            // Only the first mismatch sets the position; the scan goes on to count the rest.
            if (count++ == 0)
                first = i;
        }
    if (count == 0)
        return std::string();
    // With width 4 and 3 channels a row is 12 bytes, so index 17 is row 1, column 1, channel 2.
    // Treating a channel count of 0 as 1 keeps the divisions defined.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * std::max(channels, 1);
    std::ostringstream os;
    os << "row " << first / rowBytes << " column " << (first % rowBytes) / std::max(channels, 1)
       << " channel " << (first % rowBytes) % std::max(channels, 1) << ": got " << int{got[first]}
       << ", expected " << int{expected[first]} << " (" << count << " bytes differ)";
    return os.str();
}

::testing::AssertionResult matchesReference(const BandCase& c) {
    if (c.nearest)
        return ::testing::AssertionFailure() << c << ": the band entry only truncates";
    Image source = caseSource(c);
    Image bordered = caseBordered(c, source);
    const Declared dec = declaredBordered(c, bordered);
    const std::vector<std::uint8_t> expected = referenceResult(c, bordered);
    std::vector<std::uint8_t> got = initialDestination(c);
    std::uint8_t* dst = got.data();

    auto entry =
        c.x64Name ? applyFastNLMeansAlgorithmOnImage_x64 : applyFastNLMeansAlgorithmOnImage;
    const std::vector<int> order = bandOrder(c);
    // Each task writes only its own slot, so threaded entry calls need no lock here.
    std::vector<std::uint8_t*> returned(order.size(), nullptr);
    // The slot is copied into the inner lambda because the parameter is gone once entryTask
    // returns; the other captures are locals that outlive runAll.
    auto entryTask = [&](std::size_t slot) {
        return [&, slot] {
            returned[slot] =
                entry(order[slot], c.bands, dst, bordered.data(), c.tws, c.sws, c.sigma, c.channels,
                      c.height, c.width, dec.channelBroder, dec.HBroder, dec.WBorder);
        };
    };
    const Windows w = deriveWindows(c.tws, c.sws);
    // The worker's arguments carry neither buffers nor sigma, so an entry call has to come before
    // it.
    auto workerTask = [&](std::size_t slot) {
        return [&, slot] {
            processFastNLMeansAlgorithmWithCounter(order[slot], c.bands, c.tws, c.sws, w.D, w.sr,
                                                   w.tdiv, w.tr, w.H, c.width, c.height, c.channels,
                                                   dec.WBorder, dec.HBroder, dec.channelBroder,
                                                   c.width, c.height, c.channels);
        };
    };

    std::vector<std::function<void()>> tasks;
    const bool viaWorker =
        c.mode == BandMode::EntryThenWorker || c.mode == BandMode::EntryThenThreadedWorker;
    if (viaWorker) {
        // The entry call finishes on this thread before any worker task starts, even in the
        // threaded worker mode. It uses the first band of the order, so a case needs at least one
        // band.
        entryTask(0)();
        for (std::size_t s = 1; s < order.size(); ++s)
            tasks.push_back(workerTask(s));
    } else {
        for (std::size_t s = 0; s < order.size(); ++s)
            tasks.push_back(entryTask(s));
    }
    runAll(tasks, c.mode == BandMode::Threaded || c.mode == BandMode::EntryThenThreadedWorker);

    // Worker tasks store no pointer, so in the worker modes only slot 0 was filled and the others
    // are still null.
    const std::size_t entries = viaWorker ? 1 : order.size();
    for (std::size_t s = 0; s < entries; ++s)
        if (returned[s] != dst)
            return ::testing::AssertionFailure()
                   << c << ": band entry for band " << order[s] << " returned "
                   << static_cast<void*>(returned[s]) << " instead of the destination";
    if (GetResult() != dst)
        return ::testing::AssertionFailure() << c << ": GetResult is not the destination";
    return compare(c, got, expected);
}

::testing::AssertionResult kernelMatchesReference(const BandCase& c, nlmeans::BandKernel colour,
                                                  nlmeans::BandKernel grey) {
    Image source = caseSource(c);
    Image bordered = caseBordered(c, source);
    const Declared dec = declaredBordered(c, bordered);
    const std::vector<std::uint8_t> expected = referenceResult(c, bordered);
    std::vector<std::uint8_t> got = initialDestination(c);
    // No kernel is chosen for other channel counts; the untouched destination must then equal a
    // reference that wrote nothing either.
    if (c.channels != 1 && c.channels != 3)
        return compare(c, got, expected);

    // The jobs hold raw pointers into this table and the two images, so all three must live until
    // runAll returns.
    const std::vector<double> table = weightTable(c.sigma, c.channels);
    const Windows w = deriveWindows(c.tws, c.sws);
    const nlmeans::BandKernel kernel = c.channels == 3 ? colour : grey;
    std::vector<std::function<void()>> tasks;
    for (int b : bandOrder(c)) {
        nlmeans::BandJob job;
        job.bordered = bordered.data();
        job.srcStride = static_cast<std::ptrdiff_t>(dec.WBorder) * dec.channelBroder;
        job.dst = got.data();
        job.dstStride = static_cast<std::ptrdiff_t>(c.width) * c.channels;
        bandRows(b, c.bands, c.height, &job.firstRow, &job.endRow);
        // Bands can be empty when there are more of them than rows: 2 rows in 3 bands give 0-0,
        // 0-1 and 1-2. Such a band gets no kernel call.
        if (job.firstRow >= job.endRow)
            continue;
        job.width = c.width;
        job.tws = c.tws;
        job.sws = c.sws;
        job.sr = w.sr;
        job.tr = w.tr;
        job.D = w.D;
        job.H = w.H;
        job.tdiv = w.tdiv;
        job.table = table.data();
        job.nearest = c.nearest;
        // Captured by value, since job ends with this loop pass and the task runs later.
        tasks.push_back([kernel, job] { kernel(job); });
    }
    // There is no entry step for kernels, so EntryThenWorker runs like Sequential and
    // EntryThenThreadedWorker like Threaded.
    runAll(tasks, c.mode == BandMode::Threaded || c.mode == BandMode::EntryThenThreadedWorker);
    return compare(c, got, expected);
}

std::vector<BandCase> randomCases(std::uint32_t seed, int count, int maxSide) {
    // The 0.0 makes the reference's weight scale infinite and so reaches its separate branch for
    // that case.
    static const double sigmas[] = {10.0, 3.0, -7.0, 25.0, 0.75, -40.0, 100.0, 1500.0, 0.0};
    static const BandMode modes[] = {BandMode::Sequential, BandMode::Threaded,
                                     BandMode::EntryThenWorker, BandMode::EntryThenThreadedWorker};
    std::mt19937 rng(seed);
    // Every draw advances the one generator, so adding, removing or reordering draws below changes
    // the cases a given seed produces.
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Operations of the reference for one case, roughly; keeps big windows on small pictures.
    const double budget = 1.5e6;
    std::vector<BandCase> cases;
    for (int n = 0; n < count; ++n) {
        BandCase c;
        c.tws = 1 + n % 9;
        c.sws = uniform(std::max(c.tws, 2), 25);
        c.channels = uniform(0, 2) == 0 ? 1 : 3;
        c.sigma = sigmas[uniform(0, static_cast<int>(std::size(sigmas)) - 1)];
        const double perPixel = static_cast<double>(c.sws) * c.sws * c.tws * c.tws * c.channels;
        // With tws 9, sws 25 and 3 channels a pixel costs 151875 operations, and sqrt(1.5e6 /
        // 151875) truncates to a side of 3. Small windows would allow hundreds and are held to
        // maxSide.
        const int side = std::clamp(static_cast<int>(std::sqrt(budget / perPixel)), 1, maxSide);
        c.height = uniform(1, side);
        c.width = uniform(1, side);
        c.bands = uniform(1, 7);
        c.mode = modes[uniform(0, 3)];
        c.x64Name = uniform(0, 1) == 1;
        c.seed = static_cast<std::uint32_t>(rng());
        // About one case in six draws padding, and either amount may still come out as 0.
        if (uniform(0, 5) == 0) {
            c.extraRows = uniform(0, 3);
            c.extraColumns = uniform(0, 3);
        }
        c.strideInBytes = uniform(0, 7) == 0;
        // nearest keeps its default of false, so these cases can go to matchesReference, which
        // refuses the others.
        cases.push_back(c);
    }
    return cases;
}

} // namespace nlmeans_reference
