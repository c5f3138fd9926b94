// fast_band_body.h - the running-sum band kernel, written once for every instruction set.
//
// Included without a guard inside one namespace per instruction set, so that copies built
// for different instruction sets can never be merged by the linker. Before including it,
// the file defines NLMEANS_TARGET (the function attribute of its instruction set) and
// `Ops`, its vector operations:
//   VI, VD             vectors of kIntLanes 32-bit integers and kDoubleLanes doubles
//   loadI storeI addI zeroI                  (unaligned; additions wrap)
//   kCapsInDoubles     false: minI(a, b), the per-lane signed minimum of integer vectors;
//                      true: minD(a, b), that of double vectors, instead
//   add16 sub16        per 16-bit lane (wrapping)
//   dotAdd(acc, a, b)  acc plus, per 32-bit lane, the sum of the products of the signed
//                      16-bit lanes of a and b
//   kShiftedSumsUpTo, patchSum<TWS>(cs)      optional: sums of TWS consecutive integers from
//                      aligned loads, for 2 <= TWS <= kShiftedSumsUpTo (0: not provided)
//   loadD storeD addD mulD zeroD set1D       (unaligned; no fused multiply-add)
//   toDoubles(v, out)  the lanes of an integer vector as kIntLanes / kDoubleLanes double
//                      vectors, in order
//   VX, toIndex(x)     kDoubleLanes table indexes, x truncated toward zero
//   gather(table, i)   table[i] per lane
//   kScalarLookups     true: instead of toIndex and gather, storeIndex(p, x) stores
//                      kDoubleLanes indexes, x truncated toward zero, as 32-bit integers,
//                      and lookUp<N>(table, indexes, weights) looks up N stored ones
// and includes <cstdint>, <cstring>, <type_traits>, "allocation.h", "band_job.h",
// "fast_band_layout.h", "temporal_band.h".
//
// Why the bytes match the straightforward path: patch sums are integers and are computed
// exactly (running sums instead of from scratch), so every table index is the same; the
// floating-point work is then done per pixel, one pixel per lane, with exactly the
// straightforward sequence of operations in exactly its order.
//
// Per band call: all scratch is obtained first, then the band is cut into column strips.
// Per strip, every search position keeps its column sums (sum over the template height of
// the squared pixel differences) for the current row. Each row is cut into blocks of a few
// vectors of pixels; for each block, pass one visits the positions from D - 1 down to 0,
// moves the position's column sums a block ahead down one row (adding the entering row,
// subtracting the leaving one), sums tws of them into patch sums and gathers the weights,
// adding them to the block's weight sums in that order; pass two then forms the block's
// weighted means with k ascending from its stored weights. Working block by block keeps
// each block's weights in the first-level cache between the two passes. Patch sums are
// capped where their index would pass the table's last non-zero entry, so the gathers
// stay inside a part of the table that fits in that cache too.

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

// Indexes from `limit` on all read the same zero (entry `limit`), so clamping to it changes
// no weight while keeping the gathers inside a small part of the table: the table's cut-off,
// or the largest index the job can produce, (int)(C * 255^2 * tws^2 * tdiv), if that is
// smaller (the worker's argument check keeps it inside the table).
NLMEANS_TARGET inline int indexLimit(int zeroFrom, int channels, int tws, double tdiv) {
    const double largest = largestPatchSum(channels, tws) * tdiv;
    // A tdiv the argument check would refuse: nothing is known about the table's size, so
    // no clamping (the job's own indexes are valid by contract).
    if (!(tdiv >= 0.0) || !(largest < 2147483647.0))
        return 2147483647;
    const int maxIndex = static_cast<int>(largest);
    return zeroFrom < maxIndex ? zeroFrom : maxIndex;
}

// The smallest patch sum whose index (the sum as a double times tdiv, truncated) reaches
// `limit`; the largest possible sum if none does. Capping the patch sums there gives every
// pixel the weights that clamping its indexes to `limit` gives: the product never
// decreases as the sum grows, and every index from `limit` up to the largest one the job
// can produce reads what `limit` reads (zero, or `limit` is that largest index). One
// minimum per vector of patch sums then replaces the clamp of each double vector and the
// tail mask (a cap of 0 past the strip's end): fewer instructions a position, and a vector
// register freed, which 32-bit builds (eight of them) miss most.
NLMEANS_TARGET inline std::int32_t sumCap(int channels, int tws, double tdiv, int limit) {
    if (limit == 2147483647) // no clamping (see indexLimit)
        return 2147483647;
    // Exact: the fast paths run only while the largest sum fits 32 bits (fastLayout).
    long long low = 0, high = static_cast<long long>(largestPatchSum(channels, tws));
    while (low < high) {
        const long long mid = low + (high - low) / 2;
        if (static_cast<double>(mid) * tdiv >= static_cast<double>(limit))
            high = mid;
        else
            low = mid + 1;
    }
    return static_cast<std::int32_t>(low);
}

// Per packed pixel at a and b, the sum over its channels of (a - b)^2.
template <class Ops, int C>
NLMEANS_TARGET inline typename Ops::VI sqDiff(const std::uint32_t* a, const std::uint32_t* b,
                                              std::ptrdiff_t plane) {
    const typename Ops::VI d = Ops::sub16(Ops::loadI(a), Ops::loadI(b));
    typename Ops::VI s = Ops::dotAdd(Ops::zeroI(), d, d);
    if (C == 3) {
        const typename Ops::VI e = Ops::sub16(Ops::loadI(a + plane), Ops::loadI(b + plane));
        s = Ops::dotAdd(s, e, e);
    }
    return s;
}

// Where pass one finds the packed rows of the current output row y: candidates of search
// row r start at row y + r, the reference patch at row y + sr, column sr. Moving a column
// sum down a row adds (n - m)^2 - (o - p)^2 per channel, n and o the candidate's entering
// and leaving pixels, m and p the reference's; that is (s - s') * (d - d') with s = n + o,
// d = n - o of the candidate and s', d' of the reference, one multiply-add per channel
// pair. The pair rows hold s and d for every search row (and, as row sws, the reference,
// shifted by sr), in 16-bit lanes like the packed rows: |s - s'| and |d - d'| <= 510.
struct PackedRows {
    std::uint32_t* ring;
    std::uint32_t* pairs;
    std::size_t rowSize; // words per ring row, all planes
    int ringRows, ringLen, tws, sr, y;
    std::uint32_t* row(int R) const {
        return ring + static_cast<std::size_t>(R % ringRows) * rowSize;
    }
    const std::uint32_t* entering(int r) const { return row(y + tws - 1 + r); }
    const std::uint32_t* leaving(int r) const { return row(y - 1 + r); }
    std::uint32_t* sums(int r) const { return pairs + static_cast<std::size_t>(r) * 2 * rowSize; }
    std::uint32_t* differences(int r) const { return sums(r) + rowSize; }
};

// The pair rows of output row y > first row of the band: the search rows from `rows`, the
// reference from `reference` (the same rows, or those of the current frame of a sequence).
template <class Ops, int C>
NLMEANS_TARGET inline void buildPairRows(const PackedRows& rows, const PackedRows& referenceRows,
                                         int sws, int csLen) {
    using VI = typename Ops::VI;
    constexpr int kPlanes = C == 3 ? 2 : 1;
    for (int r = 0; r <= sws; ++r) {
        const bool reference = r == sws;
        const int at = reference ? rows.sr : 0;
        const int length = reference ? csLen : rows.ringLen;
        const PackedRows& from = reference ? referenceRows : rows;
        const std::uint32_t* n = from.entering(reference ? rows.sr : r) + at;
        const std::uint32_t* o = from.leaving(reference ? rows.sr : r) + at;
        std::uint32_t* s = rows.sums(r);
        std::uint32_t* d = rows.differences(r);
        for (int p = 0; p < kPlanes; ++p) {
            const std::ptrdiff_t in = static_cast<std::ptrdiff_t>(p) * rows.ringLen;
            for (int x = 0; x < length; x += Ops::kIntLanes) {
                const VI a = Ops::loadI(n + in + x), b = Ops::loadI(o + in + x);
                Ops::storeI(s + in + x, Ops::add16(a, b));
                Ops::storeI(d + in + x, Ops::sub16(a, b));
            }
        }
    }
}

// A column sum moved down a row with the pair rows: s and d of the candidate at cs, s' and
// d' of the reference given. Computed as (s' - s) * (d' - d), the same product: the loads
// of s and d can then be the second operand of the subtractions, folded into them (in
// 32-bit builds, short of registers, GCC otherwise stored each load to the stack and
// read it back).
template <class Ops, int C>
NLMEANS_TARGET inline typename Ops::VI moveDown(typename Ops::VI cs, const std::uint32_t* s,
                                                const std::uint32_t* d, const typename Ops::VI* ref,
                                                std::ptrdiff_t plane) {
    cs = Ops::dotAdd(cs, Ops::sub16(ref[0], Ops::loadI(s)), Ops::sub16(ref[1], Ops::loadI(d)));
    if (C == 3)
        cs = Ops::dotAdd(cs, Ops::sub16(ref[2], Ops::loadI(s + plane)),
                         Ops::sub16(ref[3], Ops::loadI(d + plane)));
    return cs;
}

// Moves the column sums of every position in columns [from, to) down from row y - 1 to y.
template <class Ops, int C>
NLMEANS_TARGET inline void moveColumnSums(std::int32_t* columnSums, int csLen, int sws,
                                          const PackedRows& rows, int from, int to) {
    using VI = typename Ops::VI;
    const std::ptrdiff_t plane = rows.ringLen;
    for (int col = from; col < to; col += Ops::kIntLanes) {
        const VI ref[4] = {Ops::loadI(rows.sums(sws) + col),
                           Ops::loadI(rows.differences(sws) + col),
                           C == 3 ? Ops::loadI(rows.sums(sws) + plane + col) : Ops::zeroI(),
                           C == 3 ? Ops::loadI(rows.differences(sws) + plane + col) : Ops::zeroI()};
        for (int r = sws - 1, k = sws * sws - 1; r >= 0; --r) {
            const std::uint32_t* s = rows.sums(r) + col;
            const std::uint32_t* d = rows.differences(r) + col;
            for (int c = sws - 1; c >= 0; --c, --k) {
                std::int32_t* cs = columnSums + static_cast<std::size_t>(k) * csLen + col;
                Ops::storeI(cs, moveDown<Ops, C>(Ops::loadI(cs), s + c, d + c, ref, plane));
            }
        }
    }
}

// The weights of one position added to the weight sums of a block.
template <class Ops, int DV>
NLMEANS_TARGET inline void addWeights(typename Ops::VD* sum, const double* weights) {
    for (int v = 0; v < DV; ++v)
        sum[v] = Ops::addD(Ops::loadD(weights + v * Ops::kDoubleLanes), sum[v]);
}

// Pass one for a block of IV integer (DV double) vectors of pixels from strip column xb:
// positions D - 1 down to 0, the order of the weight sum. With Update, first moves each
// position's column sums in [moveAt, moveAt + IV vectors) down a row, with the reference
// pixels held in registers. The patch sums of a position add tws column sums, capped per
// lane by laneCaps (see sumCap; 0 past the strip's end in its last block: one minimum
// costs less than a test per position); their weights go to weights (kBlock per
// position) and into the weight sums, which continue from `sums` (zero for a single image,
// the later frames' sums for a sequence) and end there.
template <class Ops, int C, int IV, int TWS, bool Update>
NLMEANS_TARGET inline void
weighBlock(std::int32_t* columnSums, int csLen, int sws, const PackedRows& rows, int moveAt, int xb,
           const std::int32_t* laneCaps, typename Ops::VD tdiv, const double* table,
           typename Ops::VD* sums, double* weights, std::int32_t* indexes) {
    using VI = typename Ops::VI;
    using VD = typename Ops::VD;
    constexpr int kI = Ops::kIntLanes;
    constexpr int kD = Ops::kDoubleLanes;
    constexpr int kParts = kI / kD;
    constexpr int DV = IV * kParts;
    constexpr int kLanes = DV * kD;
    // Any lag from 8 to 32 positions serves: a short one leaves the loads too little time, and
    // the sums in a loop of their own would make a chain of dependent additions.
    constexpr int kLookupLag = 16, kSumLag = 8;
    static_assert(kLookupLag < kIndexRing, "a position's indexes live until they are looked up");
    const int tws = TWS > 0 ? TWS : rows.tws, D = sws * sws;
    // The indexes of the last kIndexRing positions, all that a lookup still needs: those of
    // every position would take half as much of the first-level cache as the weights.
    auto indexRow = [indexes](int k) NLMEANS_TARGET {
        return indexes + static_cast<std::size_t>(static_cast<unsigned>(k) % kIndexRing) * kLanes;
    };
    const std::ptrdiff_t plane = rows.ringLen;
    // Sums in locals: kept behind the pointer, every store of a weight (which may alias
    // them) would make the next position reload them.
    VD sum[DV];
    for (int v = 0; v < DV; ++v)
        sum[v] = sums[v];
    VI ref[IV][4], caps[IV];
    VD capsD[DV];
    for (int iv = 0; iv < IV; ++iv) {
        caps[iv] = Ops::loadI(laneCaps + iv * kI);
        if constexpr (Ops::kCapsInDoubles)
            Ops::toDoubles(caps[iv], capsD + iv * kParts);
        for (int i = 0; i < 4; ++i)
            ref[iv][i] = Ops::zeroI();
        if (Update) {
            const std::uint32_t* s = rows.sums(sws) + moveAt + iv * kI;
            const std::uint32_t* d = rows.differences(sws) + moveAt + iv * kI;
            ref[iv][0] = Ops::loadI(s);
            ref[iv][1] = Ops::loadI(d);
            if (C == 3) {
                ref[iv][2] = Ops::loadI(s + plane);
                ref[iv][3] = Ops::loadI(d + plane);
            }
        }
    }
    // Search row r: positions kRow down to kRow - sws + 1. Checked: some of them are too
    // close to D - 1 to have a position kLookupLag (or kLookupLag + kSumLag) behind them to
    // look up (or add). Only the first rows are checked, so the others test nothing.
    auto weighRow = [&](int r, int kRow, auto checked) NLMEANS_TARGET {
        constexpr bool kChecked = decltype(checked)::value;
        const std::uint32_t* s = Update ? rows.sums(r) + moveAt : nullptr;
        const std::uint32_t* d = Update ? rows.differences(r) + moveAt : nullptr;
        for (int c = sws - 1, k = kRow; c >= 0; --c, --k) {
            std::int32_t* cs = columnSums + static_cast<std::size_t>(k) * csLen;
            if (Update) {
                for (int iv = 0; iv < IV; ++iv) {
                    std::int32_t* at = cs + moveAt + iv * kI;
                    Ops::storeI(at, moveDown<Ops, C>(Ops::loadI(at), s + c + iv * kI,
                                                     d + c + iv * kI, ref[iv], plane));
                }
            }
            VI q[IV];
            if constexpr (TWS >= 2 && TWS <= Ops::kShiftedSumsUpTo) {
                for (int iv = 0; iv < IV; ++iv)
                    q[iv] = Ops::template patchSum<TWS>(cs + xb + iv * kI);
            } else {
                for (int iv = 0; iv < IV; ++iv)
                    q[iv] = Ops::loadI(cs + xb + iv * kI);
                for (int j = 1; j < tws; ++j)
                    for (int iv = 0; iv < IV; ++iv)
                        q[iv] = Ops::addI(q[iv], Ops::loadI(cs + xb + iv * kI + j));
            }
            VD patch[DV];
            for (int iv = 0; iv < IV; ++iv) {
                if constexpr (Ops::kCapsInDoubles) {
                    Ops::toDoubles(q[iv], patch + iv * kParts);
                    for (int v = iv * kParts; v < (iv + 1) * kParts; ++v)
                        patch[v] = Ops::minD(patch[v], capsD[v]);
                } else {
                    Ops::toDoubles(Ops::minI(q[iv], caps[iv]), patch + iv * kParts);
                }
            }
            if constexpr (Ops::kScalarLookups) {
                // The indexes now; the weights kLookupLag positions later, when the
                // indexes have long been stored; their sums kSumLag positions after that.
                for (int v = 0; v < DV; ++v)
                    Ops::storeIndex(indexRow(k) + v * kD, Ops::mulD(patch[v], tdiv));
                if (!kChecked || k + kLookupLag < D)
                    Ops::template lookUp<kLanes>(
                        table, indexRow(k + kLookupLag),
                        weights + static_cast<std::size_t>(k + kLookupLag) * kLanes);
                if (!kChecked || k + kLookupLag + kSumLag < D)
                    addWeights<Ops, DV>(
                        sum, weights + static_cast<std::size_t>(k + kLookupLag + kSumLag) * kLanes);
            } else {
                double* wk = weights + static_cast<std::size_t>(k) * kLanes;
                for (int v = 0; v < DV; ++v) {
                    const VD t = Ops::gather(table, Ops::toIndex(Ops::mulD(patch[v], tdiv)));
                    sum[v] = Ops::addD(t, sum[v]);
                    Ops::storeD(wk + v * kD, t);
                }
            }
        }
    };
    for (int r = sws - 1, kRow = D - 1; r >= 0; --r, kRow -= sws) {
        if (kRow + kLookupLag + kSumLag < D)
            weighRow(r, kRow, std::false_type());
        else
            weighRow(r, kRow, std::true_type());
    }
    if constexpr (Ops::kScalarLookups) {
        // The positions the loop left: lookups below kLookupLag, sums below the two lags.
        for (int kl = (kLookupLag < D ? kLookupLag : D) - 1; kl >= 0; --kl)
            Ops::template lookUp<kLanes>(table, indexRow(kl),
                                         weights + static_cast<std::size_t>(kl) * kLanes);
        for (int ks = (kLookupLag + kSumLag < D ? kLookupLag + kSumLag : D) - 1; ks >= 0; --ks)
            addWeights<Ops, DV>(sum, weights + static_cast<std::size_t>(ks) * kLanes);
    }
    for (int v = 0; v < DV; ++v)
        sums[v] = sum[v];
}

// Pass two for the V double vectors of a block: the weighted pixels of every position, k
// ascending. Positions that weigh +0.0 in every lane are not skipped: finding them costs
// more than their work, on every path.
template <class Ops, int C, int V>
NLMEANS_TARGET inline void addWeighted(typename Ops::VD (&acc)[C][V], const typename Ops::VD* inv,
                                       int D, const double* weights, const double* averaged,
                                       const std::int32_t* averagedAt, int meanLen) {
    using VD = typename Ops::VD;
    constexpr int kD = Ops::kDoubleLanes;
    for (int k = 0; k < D; ++k) {
        for (int b = 0; b < V; ++b) {
            const double* wk = weights + static_cast<std::size_t>(k) * (V * kD) + b * kD;
            const double* row = averaged + averagedAt[k] + b * kD;
            const VD wt = Ops::mulD(Ops::loadD(wk), inv[b]);
            for (int ch = 0; ch < C; ++ch)
                acc[ch][b] = Ops::addD(Ops::mulD(Ops::loadD(row + ch * meanLen), wt), acc[ch][b]);
        }
    }
}

// The scratch of one band call, carved from three stores obtained before the first row is
// written (so that a failure leaves the band untouched). Each store starts on a cache line
// (kAlignSlack more elements), so that the rows the vector loops read whole do not straddle
// lines.
struct BandScratch {
    std::unique_ptr<std::uint32_t[]> ringStore;
    std::unique_ptr<std::int32_t[]> intStore;
    std::unique_ptr<double[]> doubleStore;
    // Per frame (one for a single image), frameWords apart: ringRows packed rows, then from
    // pairsAt on sws + 1 pair rows.
    std::uint32_t* ring;
    std::size_t frameWords, pairsAt;
    std::int32_t* columnSums; // K rows of csLen (K: the positions of every frame)
    std::int32_t* tailCaps;   // kPixelBlock caps for a strip's last block
    std::int32_t* fullCaps;   // kPixelBlock, every lane capped
    std::int32_t* averagedAt; // K offsets of the averaged pixel of each position
    std::int32_t* indexes;    // kIndexRing rows of a block's table indexes
    double* weights;          // K rows of a block's weights
    double* weightSum;        // kPixelBlock
    double* inverse;          // kPixelBlock
    double* means;            // C planes of a block
    double* averaged;         // per frame, sws rows of C planes of averaged pixels
};

template <int C>
NLMEANS_TARGET inline BandScratch allocateBandScratch(const FastLayout& lay, int K, int frames) {
    constexpr int kPlanes = C == 3 ? 2 : 1;
    BandScratch s;
    s.ringStore = allocateArray<std::uint32_t>(lay.ringPixels + kAlignSlack);
    s.intStore = allocateArray<std::int32_t>(lay.ints + kAlignSlack);
    s.doubleStore = allocateArray<double>(lay.doubles + kAlignSlack);
    s.ring = alignToLine(s.ringStore.get());
    s.frameWords = lay.ringPixels / static_cast<std::size_t>(frames);
    s.pairsAt = static_cast<std::size_t>(lay.ringRows) * lay.ringLength * kPlanes;
    s.columnSums = alignToLine(s.intStore.get());
    s.tailCaps = s.columnSums + static_cast<std::size_t>(K) * lay.columnSumLength;
    s.fullCaps = s.tailCaps + kPixelBlock;
    s.averagedAt = s.fullCaps + kPixelBlock;
    s.indexes = s.averagedAt + K;
    s.weights = alignToLine(s.doubleStore.get());
    s.weightSum = s.weights + static_cast<std::size_t>(K) * kPixelBlock;
    s.inverse = s.weightSum + kPixelBlock;
    s.means = s.inverse + kPixelBlock;
    s.averaged = s.means + static_cast<std::size_t>(C) * kPixelBlock;
    return s;
}

// Column sums of a band's first row, from scratch, for the first `sums` columns of every
// position: candidates from `rows`, the reference patch from `referenceRows`.
template <class Ops, int C>
NLMEANS_TARGET inline void startColumnSums(std::int32_t* columnSums, int csLen,
                                           const PackedRows& rows, const PackedRows& referenceRows,
                                           int y, int tws, int sws, int sr, int sums) {
    using VI = typename Ops::VI;
    constexpr int kI = Ops::kIntLanes;
    for (int r = sws - 1, k = sws * sws - 1; r >= 0; --r)
        for (int c = sws - 1; c >= 0; --c, --k) {
            std::int32_t* cs = columnSums + static_cast<std::size_t>(k) * csLen;
            for (int col = 0; col < sums; col += kI) {
                VI acc = Ops::zeroI();
                for (int i = 0; i < tws; ++i)
                    acc = Ops::addI(acc, sqDiff<Ops, C>(rows.row(y + i + r) + c + col,
                                                        referenceRows.row(y + i + sr) + sr + col,
                                                        rows.ringLen));
                Ops::storeI(cs + col, acc);
            }
        }
}

// Pass one for a block, with the template size as a constant where it is a common one.
template <class Ops, int C, int IV>
NLMEANS_TARGET inline void weighBlockFor(bool fused, int tws, std::int32_t* columnSums, int csLen,
                                         int sws, const PackedRows& rows, int moveAt, int xb,
                                         const std::int32_t* caps, typename Ops::VD tdiv,
                                         const double* table, typename Ops::VD* sum,
                                         double* weights, std::int32_t* indexes) {
    switch ((fused ? 16 : 0) + (tws < 16 ? tws : 0)) {
#define NLMEANS_WEIGH_BLOCK(TWS, FUSED)                                                            \
    weighBlock<Ops, C, IV, TWS, FUSED>(columnSums, csLen, sws, rows, moveAt, xb, caps, tdiv,       \
                                       table, sum, weights, indexes)
    case 16 + 3:
        NLMEANS_WEIGH_BLOCK(3, true);
        break;
    case 16 + 5:
        NLMEANS_WEIGH_BLOCK(5, true);
        break;
    case 16 + 7:
        NLMEANS_WEIGH_BLOCK(7, true);
        break;
    case 3:
        NLMEANS_WEIGH_BLOCK(3, false);
        break;
    case 5:
        NLMEANS_WEIGH_BLOCK(5, false);
        break;
    case 7:
        NLMEANS_WEIGH_BLOCK(7, false);
        break;
    default:
        if (fused)
            NLMEANS_WEIGH_BLOCK(0, true);
        else
            NLMEANS_WEIGH_BLOCK(0, false);
        break;
#undef NLMEANS_WEIGH_BLOCK
    }
}

// 1 / weight sum per pixel of a block. A zero weight sum means every weight is zero: weight
// 1 at H alone, so the pixel is the averaged pixel of position H (fixed after the means).
// Returns whether any of the first `valid` pixels needs that.
template <int Block>
NLMEANS_TARGET inline bool inverseWeightSums(const double* weightSum, double* inverse, int valid) {
    bool fallback = false;
    for (int x = 0; x < Block; ++x) {
        const double s = weightSum[x];
        if (s == 0.0) {
            inverse[x] = 0.0;
            fallback = fallback || x < valid;
        } else {
            inverse[x] = 1.0 / s;
        }
    }
    return fallback;
}

// Pass two: the weighted means of a block, k ascending, into C planes of `means`.
template <class Ops, int C, int DV>
NLMEANS_TARGET inline void blockMeans(const double* inverse, int D, const double* weights,
                                      const double* averagedBlock, const std::int32_t* averagedAt,
                                      int meanLen, double* means) {
    using VD = typename Ops::VD;
    constexpr int kD = Ops::kDoubleLanes;
    VD inv[DV];
    VD acc[C][DV];
    for (int v = 0; v < DV; ++v) {
        inv[v] = Ops::loadD(inverse + v * kD);
        for (int ch = 0; ch < C; ++ch)
            acc[ch][v] = Ops::zeroD();
    }
    addWeighted<Ops, C, DV>(acc, inv, D, weights, averagedBlock, averagedAt, meanLen);
    for (int v = 0; v < DV; ++v)
        for (int ch = 0; ch < C; ++ch)
            Ops::storeD(means + ch * DV * kD + v * kD, acc[ch][v]);
}

// The block's output bytes (outputSample: truncated or rounded to nearest, then the low 8
// bits); pixels whose weights are all zero take the averaged pixel of position H
// (`fallbackRow`), an integer that either rounding keeps.
template <int C, int Block>
NLMEANS_TARGET inline void writeBlock(std::uint8_t* out, int pixelBytes, const double* means,
                                      int valid, bool fallback, const double* weightSum,
                                      const double* fallbackRow, int meanLen, bool nearest) {
    for (int x = 0; x < valid; ++x)
        for (int ch = 0; ch < C; ++ch)
            out[x * pixelBytes + ch] = outputSample(means[ch * Block + x], nearest);
    if (!fallback)
        return;
    for (int x = 0; x < valid; ++x)
        if (weightSum[x] == 0.0)
            for (int ch = 0; ch < C; ++ch)
                out[x * pixelBytes + ch] = outputSample(fallbackRow[ch * meanLen + x], false);
}

// The band of `job` with the search window spread over `count` frames (`count` = 1 and
// frames[0] = job.bordered for a single image), each bordered as job.bordered is, with the
// reference patch and the fallback position in frame `current`; positions k = f * D + (the
// position in frame f), the weight sums from the last down to the first, the means
// ascending. Output pixels are `pixelBytes` apart. Returns false, having read and written
// nothing, for a job its 32-bit sums or its scratch bound cannot take.
template <class Ops, int C>
NLMEANS_TARGET bool fastBandFrames(const BandJob& job, const std::uint8_t* const* frames, int count,
                                   int current, int pixelBytes) {
    using VD = typename Ops::VD;
    constexpr int kI = Ops::kIntLanes;
    constexpr int kD = Ops::kDoubleLanes;
    // Pixels weighed and averaged together: two double vectors (at least one integer
    // vector), few enough that a block's weights stay close at hand between its two passes.
    constexpr int kMeanVectors = 2;
    constexpr int kBlockLanes = kI > kMeanVectors * kD ? kI : kMeanVectors * kD;
    // With one pixel per "vector", 8 pixels share each position's overhead (fewer leave most
    // of it unshared; wider vectors take fewer, or they run out of registers).
    constexpr int kBlock = kI == 1 ? 8 : kBlockLanes;
    constexpr int kIV = kBlock / kI; // integer vectors per block
    constexpr int kDV = kBlock / kD; // double vectors per block
    static_assert(kI % kD == 0 && kPixelBlock % kBlock == 0, "lane counts must nest");

    // An empty band reads nothing, as in the straightforward path.
    if (job.firstRow >= job.endRow || job.width < 1)
        return true;
    const FastLayout lay = fastLayout(job.width, job.tws, job.sws, job.sr, job.D, C, count);
    if (!lay.usable)
        return false;

    const int tws = job.tws, sws = job.sws, sr = job.sr, tr = job.tr, D = job.D;
    const int K = D * count;
    constexpr int kPlanes = C == 3 ? 2 : 1; // of the packed ring rows
    const int reach = lay.reach, strip = lay.strip, csLen = lay.columnSumLength;
    const int ringRows = lay.ringRows, ringLen = lay.ringLength, meanLen = lay.meanLength;
    const std::ptrdiff_t stride = job.srcStride;
    const double* const table = job.table;

    const BandScratch scratch = allocateBandScratch<C>(lay, K, count);
    std::int32_t* const columnSums = scratch.columnSums;
    std::int32_t* const tailCaps = scratch.tailCaps;
    std::int32_t* const fullCaps = scratch.fullCaps;
    std::int32_t* const averagedAt = scratch.averagedAt;
    std::int32_t* const indexes = scratch.indexes;
    double* const weights = scratch.weights;
    double* const weightSum = scratch.weightSum;
    double* const inverse = scratch.inverse;
    double* const means = scratch.means;
    double* const averaged = scratch.averaged;

    const VD tdiv = Ops::set1D(job.tdiv);
    const std::int32_t cap = sumCap(C, tws, job.tdiv, indexLimit(job.zeroFrom, C, tws, job.tdiv));
    for (int j = 0; j < kPixelBlock; ++j)
        fullCaps[j] = cap;
    const int rH = job.H / sws, cH = job.H % sws;

    for (int x0 = 0; x0 < job.width; x0 += strip) {
        const int w = job.width - x0 < strip ? job.width - x0 : strip;
        const int lanes = roundUpTo(w, kBlock);          // pixels computed; extra ones dropped
        const int sums = roundUpTo(lanes + tws - 1, kI); // column sums computed
        const int packedValid = w + tws - 1 + reach;     // source columns the sums read
        const int averagedValid = w + sws - 1;           // source columns the means read
        // Lanes past the strip's last pixel get patch sum 0, so their index stays inside
        // the table whatever tdiv is.
        const int lastBlock = lanes - kBlock;
        for (int j = 0; j < kBlock; ++j)
            tailCaps[j] = lastBlock + j < w ? cap : 0;

        const int y0 = job.firstRow;
        // Frame f's packed rows, with output row y.
        auto rowsOf = [&](int f, int y) {
            std::uint32_t* ring = scratch.ring + static_cast<std::size_t>(f) * scratch.frameWords;
            return PackedRows{ring,
                              ring + scratch.pairsAt,
                              static_cast<std::size_t>(ringLen) * kPlanes,
                              ringRows,
                              ringLen,
                              tws,
                              sr,
                              y};
        };
        auto averagedRow = [&](int f, int R) {
            return averaged + (static_cast<std::size_t>(f) * sws + R % sws) * C * meanLen;
        };
        auto loadPacked = [&](int f, int R) {
            packRow<C>(frames[f] + R * stride + static_cast<std::ptrdiff_t>(x0) * C,
                       rowsOf(f, y0).row(R), packedValid, ringLen);
        };
        auto loadAveraged = [&](int f, int R) {
            splitRow<C>(frames[f] + R * stride + static_cast<std::ptrdiff_t>(x0 + tr) * C,
                        averagedRow(f, R), averagedValid, meanLen);
        };

        for (int f = 0; f < count; ++f) {
            for (int R = y0; R < y0 + tws + reach; ++R)
                loadPacked(f, R);
            for (int R = y0 + tr; R < y0 + tr + sws; ++R)
                loadAveraged(f, R);
        }

        for (int y = y0; y < job.endRow; ++y) {
            // The ring holds rows y - 1 ... y + tws - 1 + reach; the new row replaces y - 2.
            if (y > y0)
                for (int f = 0; f < count; ++f) {
                    loadPacked(f, y + tws - 1 + reach);
                    loadAveraged(f, y + tr + sws - 1);
                }
            const PackedRows reference = rowsOf(current, y);
            // Column sums of the first row from scratch; later rows move them down a row,
            // block by block, just before the block's patch sums need them.
            int updated = 0;
            if (y == y0) {
                for (int f = 0; f < count; ++f)
                    startColumnSums<Ops, C>(columnSums + static_cast<std::size_t>(f) * D * csLen,
                                            csLen, rowsOf(f, y), reference, y, tws, sws, sr, sums);
                updated = sums;
            }
            for (int f = 0, kk = 0; f < count; ++f)
                for (int r = 0; r < sws; ++r) {
                    const int rowAt = static_cast<int>(averagedRow(f, y + tr + r) - averaged);
                    for (int c = 0; c < sws; ++c, ++kk)
                        averagedAt[kk] = rowAt + c;
                }

            if (y > y0)
                for (int f = 0; f < count; ++f)
                    buildPairRows<Ops, C>(rowsOf(f, y), reference, sws, csLen);
            for (int xb = 0; xb < lanes; xb += kBlock) {
                // The column sums move down a row one block ahead of the patch sums that
                // read them, so that no patch sum loads what was just stored (such a load
                // waits for the store). Blocks in the steady state move exactly their
                // own width, fused with their pass one.
                const int ahead = roundUpTo(xb + kBlock + tws - 1, kI) + kI;
                const int need = ahead < sums ? ahead : sums;
                const bool fused = need - updated == kBlock;
                if (!fused && need > updated)
                    for (int f = 0; f < count; ++f)
                        moveColumnSums<Ops, C>(columnSums + static_cast<std::size_t>(f) * D * csLen,
                                               csLen, sws, rowsOf(f, y), updated, need);
                const int moveAt = updated;
                updated = need > updated ? need : updated;
                const bool tail = xb == lastBlock;

                // The frames from the last down to the first: the weight sum's order.
                VD sum[kDV];
                for (int v = 0; v < kDV; ++v)
                    sum[v] = Ops::zeroD();
                for (int f = count - 1; f >= 0; --f) {
                    const std::size_t at = static_cast<std::size_t>(f) * D;
                    weighBlockFor<Ops, C, kIV>(fused, tws, columnSums + at * csLen, csLen, sws,
                                               rowsOf(f, y), moveAt, xb, tail ? tailCaps : fullCaps,
                                               tdiv, table, sum, weights + at * kBlock, indexes);
                }
                for (int v = 0; v < kDV; ++v)
                    Ops::storeD(weightSum + v * kD, sum[v]);
                const int valid = w - xb < kBlock ? w - xb : kBlock;
                const bool fallback = inverseWeightSums<kBlock>(weightSum, inverse, valid);
                blockMeans<Ops, C, kDV>(inverse, K, weights, averaged + xb, averagedAt, meanLen,
                                        means);
                writeBlock<C, kBlock>(
                    job.dst + y * job.dstStride + static_cast<std::ptrdiff_t>(x0 + xb) * pixelBytes,
                    pixelBytes, means, valid, fallback, weightSum,
                    averagedRow(current, y + tr + rH) + cH + xb, meanLen, job.nearest);
            }
        }
    }
    return true;
}

template <class Ops, int C> NLMEANS_TARGET void fastBand(const BandJob& job) {
    if (fastBandFrames<Ops, C>(job, &job.bordered, 1, 0, C))
        return;
    if (C == 3)
        processBandColor(job);
    else
        processBandGray(job);
}

// A temporal job (temporal_band.h) through the same body; the jobs it cannot take go to the
// straightforward temporal path.
template <class Ops, int C> NLMEANS_TARGET void fastTemporalBand(const TemporalJob& t) {
    BandJob job = currentFrameJob<BandJob, std::uint8_t>(t);
    job.tdiv = t.tdiv;
    job.zeroFrom = t.zeroFrom;
    if (!fastBandFrames<Ops, C>(job, t.frames, t.count, t.current, t.dstPixelSamples))
        processTemporalBand(t);
}
