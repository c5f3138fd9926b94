#!/usr/bin/env python3
"""Video denoising against ffmpeg's nlmeans filter and OpenCV's fastNlMeansDenoisingMulti.

Sequences made here from the photographs of bench/video_sequences.txt (by default its held-out
part; astronaut, coffee and chelsea were the only ones before): a slow pan with a slow zoom,
and a still scene (one picture, new noise every frame), as 8-bit 4:2:0
(JPEG's full-range YCbCr, chroma averaged over 2 x 2), Gaussian noise of standard deviation
10, 20 and 30 added to every plane (fixed seeds). Quality: PSNR of every frame against the
clean sequence over all three planes, the mean over frames and sequences; each peer at its
best strength from a sweep, nlmeans automatic and at its best fixed sigma. Speed: the same
luma frames through each method, interleaved rounds, median, on one thread and on every CPU:
the command's spatial y4m path against ffmpeg's nlmeans filter at equal patch and search
sizes (whole y4m streams through both programs), and nlmeans.denoise_sequence with temporal
radius 2 against OpenCV's multi-frame call with temporal window 5 (in this process).

    /usr/bin/python3 bench/video_peers.py --command build/nlmeans [--rounds 3]
        [--sequences held-out|held-out-2|tune|original|NAME,NAME...] [--frames 24]

(`--sequences original --frames 8` gives the sequences of the first measurements.) Speed is
given as wall seconds and as CPU seconds (the process's threads and the programs it ran: on a
shared machine one thread's CPU time moves less than its wall time); `--baseline OTHER/nlmeans`
times an earlier build's command in the same rounds.

Needs the nlmeans package (PYTHONPATH=build/python), OpenCV (cv2), scikit-image and ffmpeg.
Prints markdown tables.
"""

import argparse
import os
import resource
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import cv2
import numpy as np
from skimage import data

import nlmeans

MANIFEST = Path(__file__).with_name("video_sequences.txt")
ORIGINAL = ["astronaut", "coffee", "chelsea"]


def manifest():
    """{name: (set, source, scale)} in the manifest's order."""
    rows = {}
    for line in MANIFEST.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            name, part, source, scale = line.split("\t")[:4]
            rows[name] = (part, source, int(scale))
    return rows


def photographs(which):
    """The names a --sequences value stands for."""
    rows = manifest()
    if which == "original":
        return ORIGINAL
    if which in ("tune", "held-out", "held-out-2"):
        return [n for n, r in rows.items() if r[0] == which]
    names = which.split(",")
    unknown = [n for n in names if n not in rows]
    if unknown:
        raise SystemExit(f"video_peers: {', '.join(unknown)} not in {MANIFEST}")
    return names


def photograph(name):
    """The RGB uint8 photograph a manifest row names, shrunk by its scale."""
    _, source, scale = manifest()[name]
    kind, _, what = source.partition(":")
    if kind == "skimage":
        photo = getattr(data, what)()
        if isinstance(photo, tuple):  # a stereo pair (and its disparity): the left view
            photo = photo[0]
    elif kind == "scipy":
        import scipy.misc
        photo = getattr(scipy.misc, what)()
    elif kind == "pywt":
        import pywt.data
        photo = np.clip(np.rint(getattr(pywt.data, what)()), 0, 255).astype(np.uint8)
    else:
        photo = cv2.cvtColor(cv2.imread(source, cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)
    if scale > 1:
        photo = cv2.resize(photo, (photo.shape[1] // scale, photo.shape[0] // scale),
                           interpolation=cv2.INTER_AREA)
    if photo.ndim == 2:  # a grey photograph: its RGB frames are grey, their chroma flat
        photo = np.stack([photo] * 3, axis=-1)
    return photo


def ycbcr420(rgb):
    """JPEG's full-range YCbCr of an RGB uint8 frame as (Y, Cb, Cr) float planes, 4:2:0."""
    rgb = rgb.astype(np.float64)
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
    cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b

    def sub(p):
        return (p[0::2, 0::2] + p[1::2, 0::2] + p[0::2, 1::2] + p[1::2, 1::2]) / 4

    return [y, sub(cb), sub(cr)]


def clean_sequence(name, kind, frames, height, width, speed=1.0, rgb=False):
    """Clean 4:2:0 planes per frame: a slow pan and zoom over the photograph (speed: a multiple
    of the benchmark's motion), or a still. rgb: the RGB frames instead."""
    photo = photograph(name)
    ph, pw = photo.shape[:2]
    out = []
    for t in range(frames):
        if kind == "still":
            zoom, dx, dy = 1.0, 0.0, 0.0
        else:
            zoom, dx, dy = 1.0 + 0.006 * speed * t, 1.5 * speed * t, 0.75 * speed * t
        scale = min(ph / height, pw / width) * 0.8 / zoom
        m = np.array([[scale, 0, (pw - width * scale) / 2 + dx],
                      [0, scale, (ph - height * scale) / 2 + dy]])
        frame = cv2.warpAffine(photo, m, (width, height), flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP,
                               borderMode=cv2.BORDER_REFLECT)
        out.append(frame if rgb else [np.clip(np.rint(p), 0, 255) for p in ycbcr420(frame)])
    return out


def noisy(clean, sigma, seed):
    rng = np.random.default_rng(seed)
    return [[np.clip(np.rint(p + rng.normal(0, sigma, p.shape)), 0, 255).astype(np.uint8)
             for p in frame] for frame in clean]


def psnr_frames(clean, result):
    values = []
    for c, r in zip(clean, result):
        err = sum(float(((cp - rp.astype(np.float64)) ** 2).sum()) for cp, rp in zip(c, r))
        n = sum(cp.size for cp in c)
        values.append(10 * np.log10(255.0 ** 2 / (err / n)))
    return values


def write_y4m(path, frames):
    h, w = frames[0][0].shape
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{w} H{h} F25:1 Ip A1:1 C420jpeg\n".encode())
        for frame in frames:
            f.write(b"FRAME\n")
            for p in frame:
                f.write(np.ascontiguousarray(p).tobytes())


def read_y4m(path, count, h, w):
    data_ = open(path, "rb").read()
    at = data_.index(b"\n") + 1
    frames = []
    sizes = [(h, w), (h // 2, w // 2), (h // 2, w // 2)]
    for _ in range(count):
        at = data_.index(b"\n", at) + 1
        frame = []
        for ph, pw in sizes:
            frame.append(np.frombuffer(data_, np.uint8, ph * pw, at).reshape(ph, pw))
            at += ph * pw
        frames.append(frame)
    return frames


def run_command(command, src, dst, args):
    subprocess.run([command, "-q"] + args + [src, dst], check=True)


def run_ffmpeg(src, dst, strength, patch, research, threads):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1",
                    "-filter_threads", str(threads), "-i", src, "-vf",
                    f"nlmeans=s={strength}:p={patch}:r={research}", "-f", "yuv4mpegpipe",
                    dst], check=True)


def opencv_multi(frames, h, template, search, window=5):
    """fastNlMeansDenoisingMulti on every plane of every frame. OpenCV needs the window centred
    on the frame inside the sequence, so it shrinks symmetrically at the ends (to one frame, the
    single-image call, at the first and the last)."""
    n = len(frames)
    out = []
    for t in range(n):
        half = min(window // 2, t, n - 1 - t)
        result = []
        for p in range(3):
            planes = [frames[i][p] for i in range(t - half, t + half + 1)]
            result.append(cv2.fastNlMeansDenoisingMulti(planes, half, 2 * half + 1, None, h,
                                                        template, search))
        out.append(result)
    return out


def ours_sequence(frames, temporal, sigma, threads, template=None, search=None):
    """denoise_sequence plane by plane (luma strength for luma, automatic chroma by itself)."""
    out = [[None] * 3 for _ in frames]
    for p in range(3):
        stack = np.stack([f[p] for f in frames])
        result = nlmeans.denoise_sequence(stack, temporal=temporal, sigma=sigma, threads=threads,
                                          template=template, search=search)
        for t in range(len(frames)):
            out[t][p] = result[t]
    return out


def quality(args, work):
    """(noise, {method: mean PSNR}) for each noise level in turn."""
    threads = args.quality_threads or os.cpu_count()
    cv2.setNumThreads(threads)
    for noise in args.noise or (10, 20, 30):
        scores = {}
        for si, name in enumerate(photographs(args.sequences)):
            for kind in ("pan", "still"):
                clean = clean_sequence(name, kind, args.frames, args.height, args.width)
                seq = noisy(clean, noise, 100 * noise + 10 * si + (kind == "pan"))
                y4m = str(work / "in.y4m")
                write_y4m(y4m, seq)

                def add(label, result):
                    scores.setdefault(label, []).append(statistics.mean(psnr_frames(clean, result)))

                def ours(temporal, extra):
                    run_command(args.command, y4m, str(work / "o.y4m"),
                                ["--threads", str(threads), "--temporal", str(temporal)] + extra)
                    return read_y4m(str(work / "o.y4m"), args.frames, args.height, args.width)

                add("noisy", seq)
                for temporal in (0, 2):
                    add(f"nlmeans R={temporal} auto", ours(temporal, []))
                    for factor in (0.6, 0.7, 0.8, 0.9, 1.0, 1.2):
                        s = str(noise * factor)
                        add(f"nlmeans R={temporal} sigma {factor:g}x",
                            ours(temporal, ["--sigma", s, "--chroma-sigma", s]))
                if args.skip_peers:
                    continue
                for factor in (0.6, 0.7, 0.8, 0.9, 1.0, 1.2):
                    h = noise * factor
                    add(f"OpenCV multi h {factor:g}x", opencv_multi(seq, h, 7, 21))
                for strength in (2, 4, 6, 8, 10, 12, 15, 20, 25, 30):
                    run_ffmpeg(y4m, str(work / "f.y4m"), strength, 7, 15, threads)
                    add(f"ffmpeg nlmeans s={strength}",
                        read_y4m(str(work / "f.y4m"), args.frames, args.height, args.width))
        yield noise, {k: statistics.mean(v) for k, v in scores.items()}


def best(means, prefix):
    candidates = {k: v for k, v in means.items() if k.startswith(prefix)}
    key = max(candidates, key=candidates.get)
    return key, candidates[key]


def timed(fn):
    """Wall seconds and CPU seconds (this process's threads and the programs it ran) of fn."""
    def cpu():
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        return time.process_time() + children.ru_utime + children.ru_stime
    start, start_cpu = time.perf_counter(), cpu()
    fn()
    return time.perf_counter() - start, cpu() - start_cpu


def speed(args, work):
    clean = clean_sequence("astronaut", "pan", args.speed_frames, args.speed_height, args.speed_width)
    seq = noisy(clean, 20, 7)
    y4m = str(work / "speed.y4m")
    write_y4m(y4m, seq)
    luma = np.stack([f[0] for f in seq])
    results = []
    for threads in (1, os.cpu_count()):
        times = {"nlmeans y4m spatial 7/15": [], "ffmpeg nlmeans p7 r15": [],
                 "nlmeans temporal R=2 7/21": [], "OpenCV multi window 5, 7/21": []}
        spatial = ["--threads", str(threads), "--sigma", "20", "--chroma-sigma", "20",
                   "--template", "7", "--search", "15"]
        if args.baseline:
            times["baseline y4m spatial 7/15"] = []
        for _ in range(args.rounds):
            times["nlmeans y4m spatial 7/15"].append(timed(lambda: run_command(
                args.command, y4m, str(work / "o.y4m"), spatial)))
            if args.baseline:
                times["baseline y4m spatial 7/15"].append(timed(lambda: run_command(
                    args.baseline, y4m, str(work / "b.y4m"), spatial)))
            times["ffmpeg nlmeans p7 r15"].append(timed(lambda: run_ffmpeg(
                y4m, str(work / "f.y4m"), 6, 7, 15, threads)))
            # The temporal pair on the frames with a whole window of 5 (OpenCV's condition).
            middle = range(2, len(luma) - 2)
            out = np.empty_like(luma[0])

            def ours_temporal():
                for t in middle:
                    nlmeans._nlmeans.denoise_frame([luma[i] for i in range(t - 2, t + 3)], 2, out,
                                                   20.0, 7, 21, threads, 0)

            times["nlmeans temporal R=2 7/21"].append(timed(ours_temporal))
            cv2.setNumThreads(threads)
            frames = [f for f in luma]

            def multi():
                for t in middle:
                    cv2.fastNlMeansDenoisingMulti(frames, t, 5, None, 20, 7, 21)

            times["OpenCV multi window 5, 7/21"].append(timed(multi))
        results.append((threads, {k: (statistics.median(w for w, _ in v),
                                      statistics.median(c for _, c in v))
                                  for k, v in times.items()}))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--command", default="build/nlmeans")
    parser.add_argument("--baseline", help="an earlier build's nlmeans, timed in the same rounds")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sequences", default="held-out",
                        help="held-out, held-out-2, tune, original (astronaut, coffee, chelsea) "
                             "or names")
    parser.add_argument("--frames", type=int, default=24)
    parser.add_argument("--height", type=int, default=192)
    parser.add_argument("--width", type=int, default=256)
    parser.add_argument("--speed-frames", type=int, default=7)
    parser.add_argument("--speed-height", type=int, default=360)
    parser.add_argument("--speed-width", type=int, default=480)
    parser.add_argument("--skip-quality", action="store_true")
    parser.add_argument("--skip-speed", action="store_true")
    parser.add_argument("--skip-peers", action="store_true",
                        help="quality of nlmeans alone (automatic and fixed sigma)")
    parser.add_argument("--noise", type=int, action="append", help="noise levels (10, 20, 30)")
    parser.add_argument("--quality-threads", type=int, default=0,
                        help="threads of every method in the quality runs (0: every CPU); "
                             "the bytes do not depend on them")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        if not args.skip_speed:
            print(f"## Speed: {args.speed_frames} frames of {args.speed_width}x{args.speed_height} 4:2:0 "
                  f"(the temporal pair: the luma of the frames with a whole window of 5), median of {args.rounds} interleaved rounds\n")
            print(f"load average at the start: {os.getloadavg()[0]:.1f}\n")
            print("| threads | method | seconds | ratio to nlmeans | CPU seconds | CPU ratio |")
            print("|---|---|---|---|---|---|")
            for threads, t in speed(args, work):
                for k, (wall, cpu) in t.items():
                    ours = t["nlmeans y4m spatial 7/15"] if "r15" in k or "7/15" in k else t["nlmeans temporal R=2 7/21"]
                    print(f"| {threads} | {k} | {wall:.3f} | {wall / ours[0]:.2f} | {cpu:.3f} | "
                          f"{cpu / ours[1]:.2f} |")
            print(f"\nload average at the end: {os.getloadavg()[0]:.1f}\n")
        if not args.skip_quality:
            print(f"## Quality: mean PSNR (dB, Y+Cb+Cr) over {args.frames} frames of "
                  f"{args.width}x{args.height}, "
                  f"{2 * len(photographs(args.sequences))} sequences ({args.sequences})\n")
            for noise, means in quality(args, work):
                print(f"### noise {noise}\n")
                print("| method | mean PSNR |")
                print("|---|---|")
                for k in sorted(means, key=means.get, reverse=True):
                    print(f"| {k} | {means[k]:.2f} |")
                for prefix in ("nlmeans R=0 sigma", "nlmeans R=2 sigma", "OpenCV", "ffmpeg"):
                    if args.skip_peers and not prefix.startswith("nlmeans"):
                        break
                    k, v = best(means, prefix)
                    print(f"\nbest {prefix}: {k} {v:.2f}", end="")
                print("\n", flush=True)


if __name__ == "__main__":
    main()
