// call_args.h - the arguments of the band entry and of the exported worker, as records in
// the order the exports take them.
#ifndef NLMEANS_INTERFACE_CALL_ARGS_H
#define NLMEANS_INTERFACE_CALL_ARGS_H

#include <cstdint>

namespace nlmeans {

struct BandEntryArgs {
    int Thcount, totalThreadCount;
    std::uint8_t* Resultarr;
    const std::uint8_t* borderedArr;
    int templeteWindowSize, searchWindowSize;
    double sigma;
    int channelsSrc, hSrc, wsrc, channelBroder, HBroder, WBorder;
};

struct WorkerArgs {
    int count, totalThreadCount;
    int tws, sws, D, sr;
    double tdiv;
    int tr, H;
    int widthDest, heightDest, channelsDest;
    int widthIm, heightIm, channelsIm;
    int widthSrc, heightSrc, channelsSrc;
};

} // namespace nlmeans

#endif
