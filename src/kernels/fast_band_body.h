// fast_band_body.h - the running-sum band kernel, written once for every instruction set.
//
// Included without a guard inside one namespace per instruction set, so that copies built
// for different instruction sets can never be merged by the linker. Before including it,
// the file defines NLMEANS_TARGET (the function attribute of its instruction set) and
// `Ops`, its vector operations:
//   VI, VD             vectors of kIntLanes 32-bit integers and kDoubleLanes doubles
//   loadI storeI addI subI andI zeroI        (unaligned; additions wrap)
//   sqDiff<C>(a, b, plane)  per packed pixel at a and b, the sum over its channels of
//                      (a - b)^2; colour pixels have a second plane `plane` words further
//   loadD storeD addD mulD zeroD set1D       (unaligned; no fused multiply-add)
//   minD               per-lane minimum
//   allAtLeast(a, b)   whether a >= b in every lane (false for NaN)
//   toDouble(v, part)  lanes [part * kDoubleLanes, ...) of an integer vector as doubles
//   VX, toIndex(x)     kDoubleLanes 32-bit table indexes, x truncated toward zero
//   gather(table, i)   table[i] per lane
// and includes <cstdint>, <cstring>, <limits>, "allocation.h", "band_job.h",
// "fast_band_layout.h".
//
// Why the bytes match the straightforward path: patch sums are integers and are computed
// exactly (running sums instead of from scratch), so every table index is the same; the
// floating-point work is then done per pixel, one pixel per lane, with exactly the
// straightforward sequence of operations in exactly its order.
//
// Per band call: all scratch is obtained first, then the band is cut into column strips.
// For each strip and row, pass one visits the search positions from D - 1 down to 0,
// updates that position's column sums (sum over the template height of the squared pixel
// differences, moved down one row by adding the new row's and subtracting the old row's),
// sums tws of them along the row into patch sums, and gathers the weights, adding them to
// each pixel's weight sum in that order. Pass two forms the weighted means with k
// ascending from the stored weights. Indexes past the table's last non-zero entry are
// clamped to its first zero entry, so the gathers stay inside a part of the table that
// fits in the first-level cache.
//
// A position whose weight is +0.0 in every lane of a double vector changes nothing: the
// weight sum starts at +0.0, so S = +0.0 + S is S, and a mean, which starts at +0.0 and
// never becomes -0.0, stays the same after A = P * (+0.0 * inv) + A (the term is +0.0 or
// -0.0, or NaN only where the weight sum, and so an earlier term, is NaN already). For
// colour, pass one therefore skips such positions (no gather, no weight stored) and lists
// the others per vector; pass two walks the lists, padded to a common length with a row
// of zero weights.

// Pixels of a source row as pairs of 16-bit channels in 32 bits, so that one 16-bit
// subtraction and one multiply-add of pairs give the squared differences per pixel:
// colour is (R, G) in the first plane and (B, 0) in the second, grey (V, 0). The rest of
// the ring row is zero so vector loads past the strip read defined values.
template <int C>
NLMEANS_TARGET inline void packRow(const std::uint8_t* src, std::uint32_t* dst, int valid,
                                   int length) {
    for (int j = 0; j < valid; ++j) {
        if (C == 3) {
            dst[j] = src[j * 3] | static_cast<std::uint32_t>(src[j * 3 + 1]) << 16;
            dst[length + j] = src[j * 3 + 2];
        } else {
            dst[j] = src[j];
        }
    }
    for (int j = valid; j < length; ++j) {
        dst[j] = 0;
        if (C == 3)
            dst[length + j] = 0;
    }
}

// A source row as C planes of doubles (the averaged pixels), zero past the valid part.
template <int C>
NLMEANS_TARGET inline void splitRow(const std::uint8_t* src, double* dst, int valid, int length) {
    for (int ch = 0; ch < C; ++ch) {
        double* plane = dst + static_cast<std::ptrdiff_t>(ch) * length;
        for (int j = 0; j < valid; ++j)
            plane[j] = static_cast<double>(src[j * C + ch]);
        for (int j = valid; j < length; ++j)
            plane[j] = 0.0;
    }
}

// Patch sums of one row by a sliding window over the column sums, for templates too wide
// for summing tws vectors directly. Unsigned arithmetic: the intermediate may wrap, the
// result (a true patch sum) fits.
NLMEANS_TARGET inline void slideRow(const std::int32_t* columnSums, std::int32_t* patchSums,
                                    int width, int lanes, int tws) {
    std::uint32_t s = 0;
    for (int j = 0; j < tws; ++j)
        s += static_cast<std::uint32_t>(columnSums[j]);
    patchSums[0] = static_cast<std::int32_t>(s);
    for (int x = 1; x < width; ++x) {
        s += static_cast<std::uint32_t>(columnSums[x + tws - 1]) -
             static_cast<std::uint32_t>(columnSums[x - 1]);
        patchSums[x] = static_cast<std::int32_t>(s);
    }
    for (int x = width; x < lanes; ++x)
        patchSums[x] = 0;
}

// Indexes from `limit` on all read the same zero (entry `limit`), so clamping to it changes
// no weight while keeping the gathers inside a small part of the table. Reads entries
// up to the largest index the job can produce, (int)(C * 255^2 * tws^2 * tdiv), which the
// worker's argument check keeps inside the table.
NLMEANS_TARGET inline int indexLimit(const double* table, int channels, int tws, double tdiv) {
    const double maxSum = static_cast<double>(channels) * 255.0 * 255.0 * tws * tws;
    const double largest = maxSum * tdiv;
    // A tdiv the argument check would refuse: nothing is known about the table's size, so
    // no clamping (the job's own indexes are valid by contract).
    if (!(tdiv >= 0.0) || !(largest < 2147483647.0))
        return 2147483647;
    const int maxIndex = static_cast<int>(largest);
    int last = maxIndex;
    for (; last > 0; --last) {
        std::uint64_t bits;
        std::memcpy(&bits, table + last, sizeof bits);
        if (bits != 0)
            break;
    }
    return last < maxIndex ? last + 1 : maxIndex;
}

// Scaled patch sums from this value on index the zero entry `limit` (after clamping), so
// their weight is +0.0; NaN, which no comparison reaches, when that entry is not +0.0.
NLMEANS_TARGET inline double zeroFrom(const double* table, int limit) {
    if (limit != 2147483647) {
        std::uint64_t bits;
        std::memcpy(&bits, table + limit, sizeof bits);
        if (bits == 0)
            return static_cast<double>(limit);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Pass one's weighing step for G consecutive positions (k descending, k of position u
// is firstK - u) of one row: patch sums (`terms` column sums each, or ready patch sums
// with terms 1), clamped indexes, gathered weights, stored per position and added to the
// weight sums in k order. With Skip, a position that weighs +0.0 in every lane of a double
// vector is skipped and the others go to the front of that vector's list (of D entries,
// filled from the end). Taking several positions per visit keeps the weight sums in
// registers between them.
template <class Ops, int G, bool Skip>
NLMEANS_TARGET inline void weighPositions(const std::int32_t* const* sumsOf, double* const* weightsOf,
                                          double* weightSum, const std::int32_t* tailMask,
                                          int lanes, int lastVector, int terms,
                                          typename Ops::VD tdiv, typename Ops::VD limit,
                                          typename Ops::VD zero, const double* table,
                                          std::int32_t* lists, std::int32_t* listLength,
                                          int D, int firstK) {
    using VI = typename Ops::VI;
    using VD = typename Ops::VD;
    constexpr int kI = Ops::kIntLanes;
    constexpr int kD = Ops::kDoubleLanes;
    for (int x = 0; x < lanes; x += kI) {
        VI q[G];
        for (int u = 0; u < G; ++u)
            q[u] = Ops::loadI(sumsOf[u] + x);
        // Terms outermost: the loop's own overhead is shared by the G positions.
        for (int j = 1; j < terms; ++j)
            for (int u = 0; u < G; ++u)
                q[u] = Ops::addI(q[u], Ops::loadI(sumsOf[u] + x + j));
        if (x >= lastVector) {
            const VI mask = Ops::loadI(tailMask + (x - lastVector));
            for (int u = 0; u < G; ++u)
                q[u] = Ops::andI(q[u], mask);
        }
        for (int part = 0; part < kI / kD; ++part) {
            const int at = x + part * kD;
            const int v = at / kD;
            std::int32_t* const list = lists + static_cast<std::size_t>(v) * D + (D - 1);
            int n = Skip ? listLength[v] : 0;
            VD sum = Ops::loadD(weightSum + at);
            for (int u = 0; u < G; ++u) {
                const VD scaled = Ops::mulD(Ops::toDouble(q[u], part), tdiv);
                if (Skip && Ops::allAtLeast(scaled, zero))
                    continue;
                const VD t = Ops::gather(table, Ops::toIndex(Ops::minD(scaled, limit)));
                sum = Ops::addD(t, sum);
                Ops::storeD(weightsOf[u] + at, t);
                if (Skip) {
                    list[-n] = firstK - u;
                    ++n;
                }
            }
            if (Skip)
                listLength[v] = n;
            Ops::storeD(weightSum + at, sum);
        }
    }
}

// Pass two's step for V double vectors from lane x on: the weighted pixels of `count`
// listed positions each, in list order. Dense: every position, k ascending, unlisted.
template <class Ops, int C, int V, bool Dense>
NLMEANS_TARGET inline void addWeighted(typename Ops::VD (&acc)[C][V], const typename Ops::VD* inv,
                                       const std::int32_t* const* list, int count,
                                       const double* weights, const double* averaged,
                                       const std::int32_t* averagedAt, int strip, int meanLen, int x) {
    using VD = typename Ops::VD;
    constexpr int kD = Ops::kDoubleLanes;
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < V; ++b) {
            const int k = Dense ? i : list[b][i];
            const double* wk = weights + static_cast<std::size_t>(k) * strip + x + b * kD;
            const double* row = averaged + averagedAt[k] + x + b * kD;
            const VD wt = Ops::mulD(Ops::loadD(wk), inv[b]);
            for (int ch = 0; ch < C; ++ch)
                acc[ch][b] = Ops::addD(Ops::mulD(Ops::loadD(row + ch * meanLen), wt), acc[ch][b]);
        }
    }
}

template <class Ops, int C>
NLMEANS_TARGET void fastBand(const BandJob& job) {
    using VI = typename Ops::VI;
    using VD = typename Ops::VD;
    constexpr int kI = Ops::kIntLanes;
    constexpr int kD = Ops::kDoubleLanes;
    // Independent accumulators per channel in the weighted mean, enough to cover the
    // latency of the additions (one chain per channel and vector).
    constexpr int kMeanVectors = C == 3 ? 2 : 4;
    constexpr int kMeanGroup = kMeanVectors * kD;
    constexpr int kGroup = kI > kMeanGroup ? kI : kMeanGroup;
    // Grey pixels have a third of colour's mean work per position, so the lists cost about
    // what skipping saves (measured): grey weighs every position.
    constexpr bool kSkipZeros = C == 3;
    static_assert(kPositionsPerVisit == 4, "weighPositions is dispatched for 1 to 4 positions");
    static_assert(kI % kD == 0 && kPixelBlock % kGroup == 0, "lane counts must nest");

    // An empty band reads nothing, as in the straightforward path.
    if (job.firstRow >= job.endRow || job.width < 1)
        return;
    const FastLayout lay = fastLayout(job.width, job.tws, job.sws, job.sr, job.D, C);
    if (!lay.usable) {
        if (C == 3)
            processBandColor(job);
        else
            processBandGray(job);
        return;
    }

    const int tws = job.tws, sws = job.sws, sr = job.sr, tr = job.tr, D = job.D;
    constexpr int kPlanes = C == 3 ? 2 : 1; // of the packed ring rows
    const int reach = lay.reach, strip = lay.strip, csLen = lay.columnSumLength;
    const int ringRows = lay.ringRows, ringLen = lay.ringLength, meanLen = lay.meanLength;
    const std::ptrdiff_t stride = job.srcStride;
    const bool sliding = tws > 2 * kI;
    const double* const table = job.table;

    // All scratch before the first row is written: a failure leaves the band untouched.
    auto ringStore = allocateArray<std::uint32_t>(lay.ringPixels);
    auto intStore = allocateArray<std::int32_t>(lay.ints);
    auto doubleStore = allocateArray<double>(lay.doubles);
    std::uint32_t* const ring = ringStore.get();
    std::int32_t* const columnSums = intStore.get(); // D rows of csLen
    std::int32_t* const patchSums = columnSums + static_cast<std::size_t>(D) * csLen;
    std::int32_t* const tailMask = patchSums + static_cast<std::size_t>(kPositionsPerVisit) * csLen;
    std::int32_t* const lists = tailMask + 2 * kPixelBlock;  // D per double vector of the strip
    std::int32_t* const listLength = lists + static_cast<std::size_t>(D) * strip;
    std::int32_t* const averagedAt = listLength + strip;     // D + 1: per position, and 0
    double* const weights = doubleStore.get(); // D rows of strip, then a row of zeros
    double* const weightSum = weights + static_cast<std::size_t>(D + 1) * strip;
    double* const inverse = weightSum + strip;
    double* const means = inverse + strip; // C planes of strip
    double* const averaged = means + static_cast<std::size_t>(C) * strip;

    const VD tdiv = Ops::set1D(job.tdiv);
    const int limitIndex = indexLimit(table, C, tws, job.tdiv);
    const VD limit = Ops::set1D(static_cast<double>(limitIndex));
    const VD zero = Ops::set1D(zeroFrom(table, limitIndex));
    // Position D stands for "no position": zero weights, any averaged pixel.
    for (int x = 0; x < strip; x += kD)
        Ops::storeD(weights + static_cast<std::size_t>(D) * strip + x, Ops::zeroD());
    averagedAt[D] = 0;
    const int rH = job.H / sws, cH = job.H % sws;

    for (int x0 = 0; x0 < job.width; x0 += strip) {
        const int w = job.width - x0 < strip ? job.width - x0 : strip;
        const int lanes = roundUpTo(w, kGroup);           // pixels computed; extra ones dropped
        const int sums = roundUpTo(lanes + tws - 1, kI);  // column sums computed
        const int packedValid = w + tws - 1 + reach;      // source columns the sums read
        const int averagedValid = w + sws - 1;            // source columns the means read
        // Lanes past the strip's last pixel get patch sum 0, so their index stays inside
        // the table whatever tdiv is.
        const int lastVector = (w - 1) / kI * kI;
        for (int j = 0; j < lanes - lastVector; ++j)
            tailMask[j] = lastVector + j < w ? -1 : 0;

        auto packedRow = [&](int R) {
            return ring + static_cast<std::size_t>(R % ringRows) * ringLen * kPlanes;
        };
        auto averagedRow = [&](int R) {
            return averaged + static_cast<std::size_t>(R % sws) * C * meanLen;
        };
        auto loadPacked = [&](int R) {
            packRow<C>(job.src + R * stride + static_cast<std::ptrdiff_t>(x0) * C, packedRow(R),
                       packedValid, ringLen);
        };
        auto loadAveraged = [&](int R) {
            splitRow<C>(job.src + R * stride + static_cast<std::ptrdiff_t>(x0 + tr) * C,
                        averagedRow(R), averagedValid, meanLen);
        };

        const int y0 = job.firstRow;
        for (int R = y0; R < y0 + tws + reach; ++R)
            loadPacked(R);
        for (int R = y0 + tr; R < y0 + tr + sws; ++R)
            loadAveraged(R);

        for (int y = y0; y < job.endRow; ++y) {
            // The ring holds rows y - 1 ... y + tws - 1 + reach; the new row replaces y - 2.
            if (y > y0) {
                loadPacked(y + tws - 1 + reach);
                loadAveraged(y + tr + sws - 1);
            }
            for (int x = 0; x < lanes; x += kD)
                Ops::storeD(weightSum + x, Ops::zeroD());
            for (int v = 0; kSkipZeros && v < lanes / kD; ++v)
                listLength[v] = 0;

            // Pass one: positions D - 1 down to 0, the order of the weight sum.
            int k = D - 1;
            for (int r = sws - 1; r >= 0; --r) {
                const std::uint32_t* candNew = packedRow(y + tws - 1 + r);
                const std::uint32_t* refNew = packedRow(y + tws - 1 + sr) + sr;
                const std::uint32_t* candOld = y > y0 ? packedRow(y - 1 + r) : nullptr;
                const std::uint32_t* refOld = y > y0 ? packedRow(y - 1 + sr) + sr : nullptr;
                for (int c = sws - 1; c >= 0;) {
                  const int group = c + 1 < kPositionsPerVisit ? c + 1 : kPositionsPerVisit;
                  const std::int32_t* sumsOf[kPositionsPerVisit];
                  double* weightsOf[kPositionsPerVisit];
                  for (int u = 0; u < group; ++u, --c, --k) {
                    std::int32_t* cs = columnSums + static_cast<std::size_t>(k) * csLen;
                    if (y == y0) {
                        for (int col = 0; col < sums; col += kI) {
                            VI acc = Ops::zeroI();
                            for (int i = 0; i < tws; ++i)
                                acc = Ops::addI(acc, Ops::template sqDiff<C>(
                                                         packedRow(y + i + r) + c + col,
                                                         packedRow(y + i + sr) + sr + col, ringLen));
                            Ops::storeI(cs + col, acc);
                        }
                    } else {
                        for (int col = 0; col < sums; col += kI) {
                            const VI added =
                                Ops::template sqDiff<C>(candNew + c + col, refNew + col, ringLen);
                            const VI removed =
                                Ops::template sqDiff<C>(candOld + c + col, refOld + col, ringLen);
                            Ops::storeI(cs + col,
                                        Ops::addI(Ops::loadI(cs + col), Ops::subI(added, removed)));
                        }
                    }
                    if (sliding)
                        slideRow(cs, patchSums + static_cast<std::size_t>(u) * csLen, w, lanes, tws);
                    sumsOf[u] = sliding ? patchSums + static_cast<std::size_t>(u) * csLen : cs;
                    weightsOf[u] = weights + static_cast<std::size_t>(k) * strip;
                  }
                  const int terms = sliding ? 1 : tws;
                  const int firstK = k + group;
                  switch (group) {
                  case 4:
                      weighPositions<Ops, 4, kSkipZeros>(sumsOf, weightsOf, weightSum, tailMask, lanes, lastVector, terms, tdiv, limit, zero, table, lists, listLength, D, firstK);
                      break;
                  case 3:
                      weighPositions<Ops, 3, kSkipZeros>(sumsOf, weightsOf, weightSum, tailMask, lanes, lastVector, terms, tdiv, limit, zero, table, lists, listLength, D, firstK);
                      break;
                  case 2:
                      weighPositions<Ops, 2, kSkipZeros>(sumsOf, weightsOf, weightSum, tailMask, lanes, lastVector, terms, tdiv, limit, zero, table, lists, listLength, D, firstK);
                      break;
                  default:
                      weighPositions<Ops, 1, kSkipZeros>(sumsOf, weightsOf, weightSum, tailMask, lanes, lastVector, terms, tdiv, limit, zero, table, lists, listLength, D, firstK);
                      break;
                  }
                }
            }

            // A zero weight sum means every weight is zero: weight 1 at H alone, so the
            // pixel is the averaged pixel of position H (fixed after the means).
            bool fallback = false;
            for (int x = 0; x < lanes; ++x) {
                const double s = weightSum[x];
                if (s == 0.0) {
                    inverse[x] = 0.0;
                    fallback = fallback || x < w;
                } else {
                    inverse[x] = 1.0 / s;
                }
            }

            // Pass two: the weighted means, k ascending over each vector's listed positions.
            // The lists of a group are padded at their start with position D (zero weights)
            // to the longest one, so the group's vectors advance together.
            for (int r = 0, kk = 0; r < sws; ++r) {
                const int rowAt = static_cast<int>(averagedRow(y + tr + r) - averaged);
                for (int c = 0; c < sws; ++c, ++kk)
                    averagedAt[kk] = rowAt + c;
            }
            for (int x = 0; x < lanes; x += kMeanGroup) {
                VD inv[kMeanVectors];
                VD acc[C][kMeanVectors];
                const std::int32_t* list[kMeanVectors] = {};
                for (int b = 0; b < kMeanVectors; ++b) {
                    inv[b] = Ops::loadD(inverse + x + b * kD);
                    for (int ch = 0; ch < C; ++ch)
                        acc[ch][b] = Ops::zeroD();
                }
                int longest = D, shortest = D;
                if (kSkipZeros) {
                    longest = 0;
                    for (int b = 0; b < kMeanVectors; ++b) {
                        const int n = listLength[x / kD + b];
                        longest = n > longest ? n : longest;
                        shortest = n < shortest ? n : shortest;
                    }
                    for (int b = 0; b < kMeanVectors; ++b) {
                        std::int32_t* own = lists + static_cast<std::size_t>(x / kD + b) * D;
                        for (int i = D - longest; i < D - listLength[x / kD + b]; ++i)
                            own[i] = D;
                        list[b] = own + (D - longest);
                    }
                }
                if (shortest == D)
                    addWeighted<Ops, C, kMeanVectors, true>(acc, inv, list, D, weights, averaged,
                                                            averagedAt, strip, meanLen, x);
                else
                    addWeighted<Ops, C, kMeanVectors, false>(acc, inv, list, longest, weights, averaged,
                                                             averagedAt, strip, meanLen, x);
                for (int b = 0; b < kMeanVectors; ++b)
                    for (int ch = 0; ch < C; ++ch)
                        Ops::storeD(means + ch * strip + x + b * kD, acc[ch][b]);
            }

            // Truncation, not rounding, then the low 8 bits.
            std::uint8_t* out = job.dst + y * job.dstStride + static_cast<std::ptrdiff_t>(x0) * C;
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < C; ++ch)
                    out[x * C + ch] = static_cast<std::uint8_t>(
                        static_cast<std::uint32_t>(means[ch * strip + x]));
            if (fallback) {
                const double* row = averagedRow(y + tr + rH) + cH;
                for (int x = 0; x < w; ++x)
                    if (weightSum[x] == 0.0)
                        for (int ch = 0; ch < C; ++ch)
                            out[x * C + ch] = static_cast<std::uint8_t>(
                                static_cast<std::uint32_t>(row[ch * meanLen + x]));
            }
        }
    }
}
