// fast_band_entries.h - the five band entries of one instruction set, as fast_kernels.h
// declares them and the dispatcher's table names them.
//
// Included without a guard inside the instruction set's namespace, after the anonymous
// namespace that holds its `Ops` and the kernel bodies (fast_band_body.h, fast_band16_body.h).

void colourBand(const BandJob& job) {
    fastBand<Ops, 3>(job);
}
void greyBand(const BandJob& job) {
    fastBand<Ops, 1>(job);
}
void colourBand16(const Band16Job& job) {
    fastBand16<Ops, 3>(job);
}
void greyBand16(const Band16Job& job) {
    fastBand16<Ops, 1>(job);
}
void temporalBand(const TemporalJob& job) {
    if (job.sampleBytes == 2) {
        if (job.channels == 3)
            fastTemporalBand16<Ops, 3>(job);
        else
            fastTemporalBand16<Ops, 1>(job);
    } else if (job.channels == 3) {
        fastTemporalBand<Ops, 3>(job);
    } else {
        fastTemporalBand<Ops, 1>(job);
    }
}
