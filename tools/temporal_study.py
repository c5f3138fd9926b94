#!/usr/bin/env python3
"""Sweeps the temporal filter's settings on the video quality sequences (the tuning part of
bench/video_sequences.txt by default) and prints the mean PSNR of each setting.

Each plane kind (luma, chroma) is filtered as the command filters it: strength = factor x the
noise estimate of the first frame's planes (luma from the luma plane, chroma from the mean of
the two chroma planes), or the automatic choice ("auto"), windows given or automatic.

    PYTHONPATH=build/python /usr/bin/python3 tools/temporal_study.py [--sequences tune]
        [--frames 24] [--noise 20] [--radius 2] [--threads 6]
        --luma auto --luma 0.8/5/17 --chroma 1.0/5/13 ...

A setting is FACTOR/TEMPLATE/SEARCH, "auto" or (with --colour) "single", the single-image
table's choice; every --luma is tried with every --chroma. Prints a
markdown table: mean PSNR over Y, Cb, Cr and over luma alone and chroma alone.
"""

import argparse
import itertools
import statistics
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
import video_peers as vp  # noqa: E402

import nlmeans  # noqa: E402


def single_image_choice(estimate, channels):
    """nlmeans_automatic_choice (the single-image table) as (factor, template, search)."""
    import ctypes
    library = ctypes.CDLL(str(Path(nlmeans._nlmeans.__file__).resolve().parents[2] /
                              "libnlmeans_image.so"))
    t, s, factor = ctypes.c_int(), ctypes.c_int(), ctypes.c_double()
    library.nlmeans_automatic_choice(ctypes.c_double(estimate), channels, 0, ctypes.byref(t),
                                     ctypes.byref(s), ctypes.byref(factor))
    return factor.value, t.value, s.value


def parse_setting(text):
    if text in ("auto", "single"):
        return text if text == "single" else None
    factor, template, search = text.split("/")
    return float(factor), int(template), int(search)


def filtered_plane(frames, radius, setting, estimate, threads):
    """One plane of every frame through denoise_frame, the window shrunk at the ends."""
    n = len(frames)
    out = []
    if setting is None:
        sigma, t, s = None, 0, 0
    else:
        sigma, t, s = setting[0] * estimate, setting[1], setting[2]
    for i in range(n):
        first, last = max(0, i - radius), min(n - 1, i + radius)
        dst = np.empty_like(frames[i])
        report = nlmeans._nlmeans.denoise_frame([frames[f] for f in range(first, last + 1)],
                                                i - first, dst, sigma, t, s, threads, 0)
        if sigma is None:  # the first frame's choice holds for the sequence, as in the command
            sigma, t, s = report[0], report[1], report[2]
        out.append(dst)
    return out


def psnr(clean, result):
    err = sum(float(((c - r.astype(np.float64)) ** 2).sum()) for c, r in zip(clean, result))
    n = sum(c.size for c in clean)
    return 10 * np.log10(255.0 ** 2 / (err / n))


def colour_study(args, names, settings):
    """RGB frames filtered jointly (nlmeans.denoise_sequence's colour path); PSNR over RGB."""
    print("| noise | colour | RGB |")
    print("|---|---|---|")
    for noise in args.noise or [20]:
        cases = []
        for si, name in enumerate(names):
            for kind in args.kinds.split(","):
                clean = np.stack(vp.clean_sequence(name, kind, args.frames, args.height,
                                                   args.width, args.speed, rgb=True))
                rng = np.random.default_rng(100 * noise + 10 * si + (kind == "pan"))
                seq = np.clip(np.rint(clean + rng.normal(0, noise, clean.shape)), 0, 255)
                cases.append((clean.astype(np.float64), seq.astype(np.uint8),
                              nlmeans.estimate_noise(seq[0].astype(np.uint8))))
        for setting in settings:
            values = []
            for clean, seq, estimate in cases:
                if setting == "single":
                    f, t, w = single_image_choice(estimate, 3)
                    out = nlmeans.denoise_sequence(seq, args.radius, sigma=f * estimate,
                                                   template=t, search=w, threads=args.threads)
                elif setting is None:
                    out = nlmeans.denoise_sequence(seq, args.radius, threads=args.threads)
                else:
                    out = nlmeans.denoise_sequence(seq, args.radius, sigma=setting[0] * estimate,
                                                   template=setting[1], search=setting[2],
                                                   threads=args.threads)
                values.append(statistics.mean(
                    10 * np.log10(255.0 ** 2 / np.mean((c - o) ** 2)) for c, o in zip(clean, out)))
            label = ("auto" if setting is None else setting if setting == "single" else
                     "/".join(f"{v:g}" for v in setting))
            print(f"| {noise} | {label} | {statistics.mean(values):.3f} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sequences", default="tune")
    parser.add_argument("--frames", type=int, default=24)
    parser.add_argument("--height", type=int, default=192)
    parser.add_argument("--width", type=int, default=256)
    parser.add_argument("--noise", type=int, action="append")
    parser.add_argument("--radius", type=int, default=2)
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--luma", action="append")
    parser.add_argument("--chroma", action="append")
    parser.add_argument("--same", action="store_true",
                        help="chroma takes each --luma setting in turn (no --chroma)")
    parser.add_argument("--colour", action="store_true",
                        help="RGB frames filtered jointly, each --luma setting in turn")
    parser.add_argument("--kinds", default="pan,still", help="pan, still or both")
    parser.add_argument("--speed", type=float, default=1.0,
                        help="the pan and zoom per frame as a multiple of the benchmark's")
    args = parser.parse_args()
    lumas = [parse_setting(x) for x in (args.luma or ["auto"])]
    chromas = [parse_setting(x) for x in (args.chroma or ["auto"])]
    names = vp.photographs(args.sequences)
    if args.colour:
        return colour_study(args, names, lumas)
    print(f"sequences {args.sequences} ({', '.join(names)}), {args.frames} frames, radius "
          f"{args.radius}, motion x{args.speed:g}\n")
    print("| noise | luma | chroma | Y+Cb+Cr | Y | Cb+Cr |")
    print("|---|---|---|---|---|---|")
    pairs = list(zip(lumas, lumas)) if args.same else list(itertools.product(lumas, chromas))
    for noise in args.noise or [20]:
        cases = []
        for si, name in enumerate(names):
            for kind in args.kinds.split(","):
                clean = vp.clean_sequence(name, kind, args.frames, args.height, args.width,
                                           args.speed)
                seq = vp.noisy(clean, noise, 100 * noise + 10 * si + (kind == "pan"))
                first = seq[0]
                luma_estimate = nlmeans.estimate_noise(first[0], channel_axis=None)
                chroma_estimate = (nlmeans.estimate_noise(first[1], channel_axis=None) +
                                   nlmeans.estimate_noise(first[2], channel_axis=None)) / 2
                cases.append((clean, seq, luma_estimate, chroma_estimate))
        luma_cache, chroma_cache = {}, {}
        for luma, chroma in pairs:
            totals, ys, cs = [], [], []
            for ci, (clean, seq, le, ce) in enumerate(cases):
                key_l, key_c = (ci, luma), (ci, chroma)
                if key_l not in luma_cache:
                    luma_cache[key_l] = filtered_plane([f[0] for f in seq], args.radius, luma, le,
                                                       args.threads)
                if key_c not in chroma_cache:
                    chroma_cache[key_c] = [filtered_plane([f[p] for f in seq], args.radius, chroma,
                                                          ce, args.threads) for p in (1, 2)]
                y = luma_cache[key_l]
                cb, cr = chroma_cache[key_c]
                result = [[y[t], cb[t], cr[t]] for t in range(len(seq))]
                totals.append(statistics.mean(vp.psnr_frames(clean, result)))
                ys.append(psnr([f[0] for f in clean], y))
                cs.append(psnr([f[p] for f in clean for p in (1, 2)],
                               [pl[t] for t in range(len(seq)) for pl in (cb, cr)]))
            label = lambda s: "auto" if s is None else "/".join(f"{v:g}" for v in s)
            print(f"| {noise} | {label(luma)} | {label(chroma)} | {statistics.mean(totals):.3f} | "
                  f"{statistics.mean(ys):.3f} | {statistics.mean(cs):.3f} |", flush=True)


if __name__ == "__main__":
    main()
