#!/usr/bin/python3
"""The whole job on a 12-megapixel photograph-like image: read a PNG, denoise, write a PNG.

Our command against an OpenCV script doing the same (cv2.imread, fastNlMeansDenoisingColored or
fastNlMeansDenoising with the same windows and h = sigma, cv2.imwrite), colour and grey, on one
thread and on all threads, interleaved in one run. Prints the wall times, OpenCV / ours, and
the stage times our command prints with --verbose.

    /usr/bin/python3 bench/whole_job.py [--nlmeans build/nlmeans] [--rounds 3]
        [--threads 1,all] [--windows 3/21,7/21] [--kinds colour,grey] [--make-only DIR]

Needs numpy, scikit-image (the sample photographs) and OpenCV's Python module, as peers to
measure against; the project never depends on them.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
import skimage.data

WIDTH, HEIGHT = 4000, 3000
NOISE = 10.0
SEED = 16
SAMPLES = ("astronaut", "coffee", "chelsea", "rocket")

OPENCV_JOB = r"""
import sys, time, cv2
src, dst, kind, h, t, s, threads = sys.argv[1:8]
cv2.setNumThreads(int(threads))
t0 = time.perf_counter()
img = cv2.imread(src, cv2.IMREAD_UNCHANGED)
t1 = time.perf_counter()
if kind == "colour":
    out = cv2.fastNlMeansDenoisingColored(img, None, float(h), float(h), int(t), int(s))
else:
    out = cv2.fastNlMeansDenoising(img, None, float(h), int(t), int(s))
t2 = time.perf_counter()
cv2.imwrite(dst, out)
t3 = time.perf_counter()
print("read %.2f s, filter %.2f s, write %.2f s" % (t1 - t0, t2 - t1, t3 - t2))
"""


def photograph():
    """Four sample photographs, each cropped to 4:3 and upscaled to a quarter of the image."""
    tiles = []
    for name in SAMPLES:
        img = getattr(skimage.data, name)()
        h, w = img.shape[:2]
        if w * 3 > h * 4:
            cw, ch = h * 4 // 3, h
        else:
            cw, ch = w, w * 3 // 4
        y, x = (h - ch) // 2, (w - cw) // 2
        crop = np.ascontiguousarray(img[y:y + ch, x:x + cw, :3])
        tiles.append(cv2.resize(crop, (WIDTH // 2, HEIGHT // 2), interpolation=cv2.INTER_CUBIC))
    top = np.hstack(tiles[:2])
    bottom = np.hstack(tiles[2:])
    return np.vstack([top, bottom])  # RGB


def noisy(img, seed):
    rng = np.random.default_rng(seed)
    out = img.astype(np.float64) + rng.normal(0.0, NOISE, img.shape)
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)


def make_inputs(folder):
    rgb = photograph()
    colour = os.path.join(folder, "colour.png")
    grey = os.path.join(folder, "grey.png")
    cv2.imwrite(colour, cv2.cvtColor(noisy(rgb, SEED), cv2.COLOR_RGB2BGR))
    cv2.imwrite(grey, noisy(cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY), SEED + 1))
    return {"colour": colour, "grey": grey}


def pinned(cmd, threads):
    """One-thread runs on one core, so that neither side migrates; all threads unpinned."""
    if threads == 1 and os.path.exists("/usr/bin/taskset"):
        return ["taskset", "-c", str(os.cpu_count() - 2)] + cmd
    return cmd


def timed(cmd):
    t0 = time.perf_counter()
    run = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.perf_counter() - t0
    if run.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), run.stderr))
    return wall, run.stdout + run.stderr


def ours(args, src, dst, t, s, threads):
    cmd = [args.nlmeans, "--verbose", "--sigma", str(NOISE), "--template", str(t),
           "--search", str(s), "--threads", str(threads), src, dst]
    wall, text = timed(pinned(cmd, threads))
    stages = [re.sub(r"^\S+: ", "", line) for line in text.splitlines()
              if re.search(r"\d s\b|\bMB\b|\bin \d", line)]
    return wall, "; ".join(stages)


def opencv(src, dst, kind, t, s, threads):
    cmd = [sys.executable, "-c", OPENCV_JOB, src, dst, kind, str(NOISE), str(t), str(s),
           str(threads)]
    wall, text = timed(pinned(cmd, threads))
    return wall, text.strip()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--nlmeans", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                      "nlmeans"))
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--threads", default="1,all")
    p.add_argument("--windows", default="3/21,7/21")
    p.add_argument("--kinds", default="colour,grey")
    p.add_argument("--make-only", metavar="DIR", help="write colour.png and grey.png to DIR")
    args = p.parse_args()
    if args.make_only:
        os.makedirs(args.make_only, exist_ok=True)
        print(make_inputs(args.make_only))
        return
    threads = [os.cpu_count() if t == "all" else int(t) for t in args.threads.split(",")]
    windows = [tuple(int(v) for v in w.split("/")) for w in args.windows.split(",")]
    kinds = args.kinds.split(",")
    with tempfile.TemporaryDirectory() as folder:
        inputs = make_inputs(folder)
        dst = os.path.join(folder, "out.png")
        cases = [(k, w, n) for k in kinds for w in windows for n in threads]
        best = {}
        for r in range(args.rounds):
            for kind, (t, s), n in cases:
                a = ours(args, inputs[kind], dst, t, s, n)
                b = opencv(inputs[kind], dst, kind, t, s, n)
                print("round %d %s %d/%d %d thread(s): ours %.2f s (%s), OpenCV %.2f s (%s)"
                      % (r + 1, kind, t, s, n, a[0], a[1], b[0], b[1]), flush=True)
                key = (kind, t, s, n)
                old = best.get(key)
                best[key] = (min(a[0], old[0]) if old else a[0], min(b[0], old[1]) if old else b[0])
        print("\nbest of %d rounds, %dx%d, noise %.0f, sigma %.0f:" % (args.rounds, WIDTH, HEIGHT,
                                                                     NOISE, NOISE))
        print("%-7s %-6s %-8s %9s %9s %12s" % ("image", "window", "threads", "ours", "OpenCV",
                                               "OpenCV/ours"))
        for (kind, t, s, n), (a, b) in best.items():
            print("%-7s %-6s %-8d %8.2fs %8.2fs %11.2fx" % (kind, "%d/%d" % (t, s), n, a, b, b / a))


if __name__ == "__main__":
    main()
