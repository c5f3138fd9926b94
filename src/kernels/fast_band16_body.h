// fast_band16_body.h - the running-sum band kernel for 16-bit samples, written once for
// every instruction set.
//
// Included without a guard after fast_band_body.h, inside the same namespace and with the
// same `Ops` and NLMEANS_TARGET, of which it uses the double vectors only:
//   VD, kDoubleLanes, loadD storeD addD subD mulD minD zeroD set1D, and either toIndex and
//   gather or kScalarLookups with storeIndex and lookUp<N> (see fast_band_body.h)
// and includes "band_job16.h" and "temporal_band.h". Optional:
//   kShiftedDoubleSumsUpTo, patchSumsD<TWS, N>(at, q)  the sums of TWS consecutive doubles
//                      at at + v * kDoubleLanes for the N vectors v, from N + 1 aligned loads
//                      and lane shifts, for 2 <= TWS <= kShiftedDoubleSumsUpTo
//
// Why the bytes match the straightforward path: samples, their differences, squares and sums
// are integers below 2^53, which doubles hold exactly, so the running column and patch sums
// are the exact integer sums; Q * 2^-shift is exact, and truncating it after clamping to the
// last table entry is the straightforward path's min(Q >> shift, size - 1). The weights and
// means are then computed per pixel, one pixel per lane, with exactly the straightforward
// sequence of operations in exactly its order.
//
// Per band call: all scratch is obtained first, then the band is cut into column strips.
// Per strip, the source rows the band's current row reads are held as doubles in a ring of
// channel planes, and every search position keeps its column sums (over the template height
// and the channels, of the squared differences) for the current row. Moving a column sum down
// a row adds (n - m)^2 - (o - p)^2 per channel, n and o the candidate's entering and leaving
// samples, m and p the reference's: that is ((n - o) - (m - p)) * ((n + o) - (m + p)), from
// per-row differences and sums computed once per search row. Each row is then cut into
// blocks; pass one visits the positions from D - 1 down to 0, adding tws column sums into
// patch sums and looking up the weights; pass two forms the weighted means with k ascending.
// A sequence's frame (the temporal filter) takes the other frames as more positions: each
// frame its own ring and pair rows, the reference's pair row from the current frame, pass
// one over the frames from the last down to the first.

// Ops::kShiftedDoubleSumsUpTo, or 0 where the Ops have none.
template <class O, class = void> struct ShiftedDoubleSums : std::integral_constant<int, 0> {};
template <class O>
struct ShiftedDoubleSums<O, std::void_t<decltype(O::kShiftedDoubleSumsUpTo)>>
    : std::integral_constant<int, O::kShiftedDoubleSumsUpTo> {};

// The largest patch sum for which the doubles stay exact, and the scratch bound (doubles).
NLMEANS_TARGET inline bool fits16(int channels, int tws, std::size_t scratch) {
    const double largest = static_cast<double>(channels) * tws * tws * 65535.0 * 65535.0;
    return largest < 9007199254740992.0 && scratch <= (std::size_t{1} << 25);
}

// Pass one for a block of Block pixels from column sums `cs` (position k's at cs + k * csLen):
// positions D - 1 down to 0, the order of the weight sum, into `weights` (Block per position)
// and `sum`. With scalar lookups, a position's indexes are looked up kLookupLag positions
// later and its weights added kSumLag after that, as in the 8-bit kernel: a load straight
// after the stores it reads waits for them.
template <class Ops, int Block, int TWS>
NLMEANS_TARGET inline void weighBlock16(const double* cs, int csLen, int D, int twsGiven,
                                        typename Ops::VD scale, typename Ops::VD last,
                                        const double* table, std::int32_t* indexes, double* weights,
                                        typename Ops::VD* sum) {
    using VD = typename Ops::VD;
    constexpr int kD = Ops::kDoubleLanes;
    constexpr int kV = Block / kD;
    constexpr int kLookupLag = 16, kSumLag = 8;
    const int tws = TWS > 0 ? TWS : twsGiven; // a constant for the common templates
    auto addWeightsOf = [&](int k) NLMEANS_TARGET {
        const double* wk = weights + static_cast<std::size_t>(k) * Block;
        for (int v = 0; v < kV; ++v)
            sum[v] = Ops::addD(Ops::loadD(wk + v * kD), sum[v]);
    };
    for (int k = D - 1; k >= 0; --k) {
        const double* at = cs + static_cast<std::size_t>(k) * csLen;
        VD q[kV];
        // The sums are exact integers, so the order of their terms is free.
        if constexpr (TWS >= 2 && TWS <= ShiftedDoubleSums<Ops>::value) {
            Ops::template patchSumsD<TWS, kV>(at, q);
        } else {
            for (int v = 0; v < kV; ++v)
                q[v] = Ops::loadD(at + v * kD);
            for (int j = 1; j < tws; ++j)
                for (int v = 0; v < kV; ++v)
                    q[v] = Ops::addD(q[v], Ops::loadD(at + v * kD + j));
        }
        if constexpr (Ops::kScalarLookups) {
            std::int32_t* ik = indexes + static_cast<std::size_t>(k) * Block;
            for (int v = 0; v < kV; ++v)
                Ops::storeIndex(ik + v * kD, Ops::minD(Ops::mulD(q[v], scale), last));
            if (k + kLookupLag < D)
                Ops::template lookUp<Block>(table, ik + kLookupLag * Block,
                                            weights +
                                                static_cast<std::size_t>(k + kLookupLag) * Block);
            if (k + kLookupLag + kSumLag < D)
                addWeightsOf(k + kLookupLag + kSumLag);
        } else {
            double* wk = weights + static_cast<std::size_t>(k) * Block;
            for (int v = 0; v < kV; ++v) {
                const VD t =
                    Ops::gather(table, Ops::toIndex(Ops::minD(Ops::mulD(q[v], scale), last)));
                sum[v] = Ops::addD(t, sum[v]);
                Ops::storeD(wk + v * kD, t);
            }
        }
    }
    if constexpr (Ops::kScalarLookups) {
        for (int k = std::min(kLookupLag, D) - 1; k >= 0; --k)
            Ops::template lookUp<Block>(table, indexes + static_cast<std::size_t>(k) * Block,
                                        weights + static_cast<std::size_t>(k) * Block);
        for (int k = std::min(kLookupLag + kSumLag, D) - 1; k >= 0; --k)
            addWeightsOf(k);
    }
}

// The band of `job` with the search window spread over `count` frames (`count` = 1 and
// frames[0] = job.bordered for a single image; frames as bytes), each bordered as job.bordered is,
// with the reference patch and the fallback position in frame `current`: positions k = f * D + (the
// position in frame f), the weight sums from the last down to the first, the means
// ascending, as fast_band_body.h's fastBandFrames. Output pixels are `pixelSamples` samples
// apart. Returns false, having read and written nothing, for a job beyond the scratch bound.
template <class Ops, int C>
NLMEANS_TARGET bool fastBand16Frames(const Band16Job& job, const std::uint8_t* const* frames,
                                     int count, int current, int pixelSamples) {
    using VD = typename Ops::VD;
    constexpr int kD = Ops::kDoubleLanes;
    // Pixels weighed together: two double vectors, or 8 pixels one at a time (so that they
    // share each position's loop overhead).
    constexpr int kBlock = kD == 1 ? 8 : 2 * kD;
    constexpr int kV = kBlock / kD;

    if (job.firstRow >= job.endRow || job.width < 1)
        return true;
    const int tws = job.tws, sws = job.sws, sr = job.sr, tr = job.tr, D = job.D;
    if (count < 1 || count > 4096)
        return false;
    const int K = D * count;
    const int reach = static_cast<int>(borderedReach(tws, sws)); // rows read past a row
    // Strips narrow enough that every position's column sums stay in the second-level cache.
    const int strip = std::max(kBlock, std::min(256, (32768 / K) / kBlock * kBlock));
    const int lanesMax = roundUpTo(std::min(strip, job.width), kBlock);
    // Whole vectors of column sums; the ring's rows then cover every column the pair rows,
    // the reference and the means read.
    const int csLen = roundUpTo(lanesMax + tws - 1, kD);
    // Rows of whole vectors, so that every row and block of scratch starts on a vector.
    const int ringLen = roundUpTo(csLen + reach, kD);
    const int ringRows = reach + 2;                     // rows y - 1 ... y + reach
    const int pairLen = roundUpTo(csLen + sws - 1, kD); // candidate columns of the pair rows
    // Per frame: its ring and its pair rows; per position of every frame: column sums.
    const std::size_t ringSize = static_cast<std::size_t>(ringRows) * C * ringLen;
    const std::size_t csSize = static_cast<std::size_t>(K) * csLen;
    const std::size_t pairSize = static_cast<std::size_t>(sws + 1) * 2 * C * pairLen;
    const std::size_t blockSize = static_cast<std::size_t>(K) * kBlock;
    const std::size_t doubles =
        (ringSize + pairSize) * static_cast<std::size_t>(count) + csSize + blockSize + 2 * kBlock;
    if (!fits16(C, tws, doubles))
        return false;
    auto store = allocateArray<double>(doubles + kAlignSlack);
    auto indexStore = allocateArray<std::int32_t>(blockSize + kAlignSlack);
    double* const rings = alignToLine(store.get());
    double* const allPairs = rings + ringSize * count;
    double* const columnSums = allPairs + pairSize * count;
    double* const weights = columnSums + csSize;
    double* const weightSum = weights + blockSize;
    double* const inverse = weightSum + kBlock;
    std::int32_t* const indexes = alignToLine(indexStore.get());
    double means[C * kBlock];

    const VD scale = Ops::set1D(std::ldexp(1.0, -job.shift));
    const VD last = Ops::set1D(static_cast<double>(job.tableSize - 1));
    const double* const table = job.table;
    const int rH = job.H / sws, cH = job.H % sws;

    auto ringRow = [&](int f, int R) {
        return rings + ringSize * f + static_cast<std::size_t>(R % ringRows) * C * ringLen;
    };
    // Pair rows of frame f: for search row r < sws the candidate's n - o and n + o from
    // column 0; row sws of the current frame holds the reference's m - p and m + p from
    // column sr. Each C planes of pairLen.
    auto difference = [&](int f, int r) {
        return allPairs + pairSize * f + static_cast<std::size_t>(r) * 2 * C * pairLen;
    };
    auto total = [&](int f, int r) {
        return difference(f, r) + static_cast<std::size_t>(C) * pairLen;
    };

    for (int x0 = 0; x0 < job.width; x0 += strip) {
        const int w = std::min(strip, job.width - x0);
        const int lanes = roundUpTo(w, kBlock);
        const int valid = w + reach; // source columns present
        auto load = [&](int f, int R) {
            const std::uint16_t* src =
                reinterpret_cast<const std::uint16_t*>(frames[f] + R * job.srcStride) +
                static_cast<std::ptrdiff_t>(x0) * C;
            double* dst = ringRow(f, R);
            for (int ch = 0; ch < C; ++ch) {
                double* plane = dst + static_cast<std::ptrdiff_t>(ch) * ringLen;
                for (int j = 0; j < valid; ++j)
                    plane[j] = static_cast<double>(src[j * C + ch]);
                for (int j = valid; j < ringLen; ++j)
                    plane[j] = 0.0;
            }
        };
        const int y0 = job.firstRow;
        for (int f = 0; f < count; ++f)
            for (int R = y0; R <= y0 + reach; ++R)
                load(f, R);

        for (int y = y0; y < job.endRow; ++y) {
            if (y == y0) {
                // Column sums of the first row from scratch.
                for (int f = 0; f < count; ++f)
                    for (int r = 0; r < sws; ++r)
                        for (int c = 0; c < sws; ++c) {
                            double* cs =
                                columnSums + static_cast<std::size_t>(f * D + r * sws + c) * csLen;
                            for (int x = 0; x < csLen; ++x)
                                cs[x] = 0.0;
                            for (int i = 0; i < tws; ++i)
                                for (int ch = 0; ch < C; ++ch) {
                                    const double* a = ringRow(f, y + r + i) + ch * ringLen + c;
                                    const double* b =
                                        ringRow(current, y + sr + i) + ch * ringLen + sr;
                                    for (int x = 0; x < csLen; ++x) {
                                        const double d = a[x] - b[x];
                                        cs[x] = cs[x] + d * d;
                                    }
                                }
                        }
            } else {
                for (int f = 0; f < count; ++f)
                    load(f, y + reach);
                for (int f = 0; f < count; ++f)
                    for (int r = 0; r <= sws; ++r) {
                        if (r == sws && f != current)
                            continue;
                        const int at = r == sws ? sr : 0;
                        const int length = r == sws ? csLen : pairLen;
                        const int row = r == sws ? sr : r;
                        for (int ch = 0; ch < C; ++ch) {
                            const double* n = ringRow(f, y + row + tws - 1) + ch * ringLen + at;
                            const double* o = ringRow(f, y + row - 1) + ch * ringLen + at;
                            double* dif = difference(f, r) + ch * pairLen;
                            double* tot = total(f, r) + ch * pairLen;
                            for (int x = 0; x < length; ++x) {
                                dif[x] = n[x] - o[x];
                                tot[x] = n[x] + o[x];
                            }
                        }
                    }
                // Every channel's change in one pass over a position's column sums, channel 0
                // first (the sums are exact, so the order is free; one pass is fewer loads).
                const double* refDif = difference(current, sws);
                const double* refTot = total(current, sws);
                for (int f = 0; f < count; ++f)
                    for (int r = 0; r < sws; ++r)
                        for (int c = 0; c < sws; ++c) {
                            double* cs =
                                columnSums + static_cast<std::size_t>(f * D + r * sws + c) * csLen;
                            const double* dif = difference(f, r) + c;
                            const double* tot = total(f, r) + c;
                            for (int x = 0; x < csLen; x += kD) {
                                VD sum = Ops::loadD(cs + x);
                                for (int ch = 0; ch < C; ++ch) {
                                    const std::ptrdiff_t p =
                                        static_cast<std::ptrdiff_t>(ch) * pairLen;
                                    const VD a = Ops::subD(Ops::loadD(dif + p + x),
                                                           Ops::loadD(refDif + p + x));
                                    const VD b = Ops::subD(Ops::loadD(tot + p + x),
                                                           Ops::loadD(refTot + p + x));
                                    sum = Ops::addD(sum, Ops::mulD(a, b));
                                }
                                Ops::storeD(cs + x, sum);
                            }
                        }
            }

            std::uint16_t* out =
                reinterpret_cast<std::uint16_t*>(reinterpret_cast<unsigned char*>(job.dst) +
                                                 y * job.dstStride) +
                static_cast<std::ptrdiff_t>(x0) * pixelSamples;
            for (int xb = 0; xb < lanes; xb += kBlock) {
                VD sum[kV];
                for (int v = 0; v < kV; ++v)
                    sum[v] = Ops::zeroD();
                // The frames from the last down to the first: the weight sum's order.
                for (int f = count - 1; f >= 0; --f) {
                    const std::size_t at = static_cast<std::size_t>(f) * D;
                    double* const cs = columnSums + at * csLen + xb;
                    double* const wf = weights + at * kBlock;
                    std::int32_t* const xf = indexes + at * kBlock;
                    switch (tws) {
#define NLMEANS_WEIGH_BLOCK16(TWS)                                                                 \
    weighBlock16<Ops, kBlock, TWS>(cs, csLen, D, tws, scale, last, table, xf, wf, sum)
                    case 3:
                        NLMEANS_WEIGH_BLOCK16(3);
                        break;
                    case 5:
                        NLMEANS_WEIGH_BLOCK16(5);
                        break;
                    case 7:
                        NLMEANS_WEIGH_BLOCK16(7);
                        break;
                    default:
                        NLMEANS_WEIGH_BLOCK16(0);
                        break;
#undef NLMEANS_WEIGH_BLOCK16
                    }
                }
                for (int v = 0; v < kV; ++v)
                    Ops::storeD(weightSum + v * kD, sum[v]);
                const int valid = std::min(kBlock, w - xb);
                bool fallback = false;
                for (int l = 0; l < kBlock; ++l) {
                    const double s = weightSum[l];
                    inverse[l] = s == 0.0 ? 0.0 : 1.0 / s;
                    fallback = fallback || (s == 0.0 && l < valid);
                }
                VD inv[kV], acc[C][kV];
                for (int v = 0; v < kV; ++v) {
                    inv[v] = Ops::loadD(inverse + v * kD);
                    for (int ch = 0; ch < C; ++ch)
                        acc[ch][v] = Ops::zeroD();
                }
                for (int f = 0, k = 0; f < count; ++f)
                    for (int r = 0; r < sws; ++r) {
                        const double* row = ringRow(f, y + tr + r) + tr + xb;
                        for (int c = 0; c < sws; ++c, ++k) {
                            const double* wk = weights + static_cast<std::size_t>(k) * kBlock;
                            for (int v = 0; v < kV; ++v) {
                                const VD wt = Ops::mulD(Ops::loadD(wk + v * kD), inv[v]);
                                for (int ch = 0; ch < C; ++ch)
                                    acc[ch][v] = Ops::addD(
                                        Ops::mulD(Ops::loadD(row + ch * ringLen + c + v * kD), wt),
                                        acc[ch][v]);
                            }
                        }
                    }
                for (int ch = 0; ch < C; ++ch)
                    for (int v = 0; v < kV; ++v)
                        Ops::storeD(means + ch * kBlock + v * kD, acc[ch][v]);
                for (int l = 0; l < valid; ++l)
                    for (int ch = 0; ch < C; ++ch)
                        out[(xb + l) * pixelSamples + ch] =
                            outputSample16(means[ch * kBlock + l], job.nearest);
                if (fallback) {
                    const double* row = ringRow(current, y + tr + rH) + tr + cH + xb;
                    for (int l = 0; l < valid; ++l)
                        if (weightSum[l] == 0.0)
                            for (int ch = 0; ch < C; ++ch)
                                out[(xb + l) * pixelSamples + ch] =
                                    outputSample16(row[ch * ringLen + l], false);
                }
            }
        }
    }
    return true;
}

template <class Ops, int C> NLMEANS_TARGET void fastBand16(const Band16Job& job) {
    const auto* bordered = reinterpret_cast<const std::uint8_t*>(job.bordered);
    if (fastBand16Frames<Ops, C>(job, &bordered, 1, 0, C))
        return;
    if (C == 3)
        processBand16Colour(job);
    else
        processBand16Grey(job);
}

// A temporal job of two-byte samples (temporal_band.h) through the same body; the jobs it
// cannot take go to the straightforward temporal path.
template <class Ops, int C> NLMEANS_TARGET void fastTemporalBand16(const TemporalJob& t) {
    Band16Job job = currentFrameJob<Band16Job, std::uint16_t>(t);
    job.shift = t.shift;
    job.tableSize = t.tableSize;
    if (!fastBand16Frames<Ops, C>(job, t.frames, t.count, t.current, t.dstPixelSamples))
        processTemporalBand(t);
}
