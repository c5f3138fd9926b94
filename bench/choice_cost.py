#!/usr/bin/python3
"""What the measured automatic choice costs: the command's default run on a 12-megapixel
photograph against a run with the settings it chose given explicitly, alternated.

  bench/choice_cost.py [--command build/nlmeans] [--rounds 5] [--threads 4] [--dir DIR]
                       [--inputs grey90.jpg,...]

The photograph is Plasma's EveningGlow (plasma-workspace-wallpapers) resized to 4000 x 3000
with Gaussian noise 10 (fixed seed), as colour PNG, colour JPEG q90, grey PNG and grey JPEG
q90, and resized in floating point to 16 bits with noise of 10 8-bit levels (2570) as colour
and grey 16-bit PNG. Each round runs `nlmeans -v` (automatic sigma and windows), reads the sigma and windows it
printed (and the chroma sigma, when it took the luma/chroma mode), runs `nlmeans --sigma S
[--chroma-sigma C] --template T --search W`, and compares the two outputs byte for byte. Prints each round's whole-command times and their ratio, and the median ratio per input.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

import numpy as np

SOURCE = "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg"


def inputs(folder):
    import cv2
    names = ["colour.png", "colour90.jpg", "grey.png", "grey90.jpg", "colour16.png", "grey16.png"]
    if all(os.path.exists(os.path.join(folder, n)) for n in names):
        return names
    im = cv2.imread(SOURCE)
    if im is None:
        sys.exit(f"{SOURCE}: missing (apt-get install plasma-workspace-wallpapers)")
    im = cv2.resize(im, (4000, 3000), interpolation=cv2.INTER_AREA)
    rng = np.random.default_rng(1)
    noisy = np.clip(np.rint(im + rng.normal(0, 10, im.shape)), 0, 255).astype(np.uint8)
    grey = cv2.cvtColor(noisy, cv2.COLOR_BGR2GRAY)
    cv2.imwrite(os.path.join(folder, "colour.png"), noisy)
    cv2.imwrite(os.path.join(folder, "colour90.jpg"), noisy, [cv2.IMWRITE_JPEG_QUALITY, 90])
    cv2.imwrite(os.path.join(folder, "grey.png"), grey)
    cv2.imwrite(os.path.join(folder, "grey90.jpg"), grey, [cv2.IMWRITE_JPEG_QUALITY, 90])
    wide = cv2.resize(cv2.imread(SOURCE).astype(np.float64) * 257.0, (4000, 3000),
                      interpolation=cv2.INTER_AREA)
    wide = np.clip(np.rint(wide + rng.normal(0, 2570, wide.shape)), 0, 65535).astype(np.uint16)
    cv2.imwrite(os.path.join(folder, "colour16.png"), wide)
    wide_grey = np.clip(np.rint(cv2.cvtColor(wide.astype(np.float32), cv2.COLOR_BGR2GRAY)), 0,
                        65535).astype(np.uint16)
    cv2.imwrite(os.path.join(folder, "grey16.png"), wide_grey)
    return names


def timed(args):
    start = time.perf_counter()
    run = subprocess.run(args, check=True, capture_output=True, text=True)
    return time.perf_counter() - start, run.stderr


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--command", default="build/nlmeans")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--dir", default="build/choice-cost")
    ap.add_argument("--inputs", help="a comma-separated subset of the inputs above, by file name "
                    "(colour.png, colour90.jpg, grey.png, grey90.jpg, colour16.png, grey16.png)")
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    threads = ["--threads", str(a.threads)]
    chosen = a.inputs.split(",") if a.inputs else None
    for name in inputs(a.dir):
        if chosen and name not in chosen:
            continue
        path = os.path.join(a.dir, name)
        auto, given = os.path.join(a.dir, "auto.png"), os.path.join(a.dir, "given.png")
        ratios = []
        for r in range(a.rounds):
            t_auto, err = timed([a.command, "-v"] + threads + [path, auto])
            m = re.search(r": sigma ([0-9.]+)(?:, luma-chroma with chroma sigma ([0-9.]+))?, "
                          r"template (\d+), search (\d+)", err)
            choice = re.search(r"measured choice: .* in ([0-9.]+) s", err)
            sigma, chroma, tws, sws = m.groups()
            mode = ["--chroma-sigma", chroma] if chroma else []
            t_given, _ = timed([a.command] + threads + ["--sigma", sigma] + mode +
                               ["--template", tws, "--search", sws, path, given])
            with open(auto, "rb") as x, open(given, "rb") as y:
                same = x.read() == y.read()
            ratios.append(t_auto / t_given)
            lc = f", luma-chroma {chroma}" if chroma else ""
            print(f"{name} round {r + 1}: default {t_auto:.2f} s, given (sigma {sigma}{lc}, "
                  f"{tws}/{sws}) {t_given:.2f} s, ratio {ratios[-1]:.2f}, "
                  f"choice {choice.group(1) + ' s' if choice else 'table'}, "
                  f"{'same bytes' if same else 'DIFFERENT BYTES'}", flush=True)
        print(f"{name}: median ratio {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
