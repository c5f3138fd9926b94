#!/usr/bin/python3
"""The luma/chroma colour mode's cost against the joint mode, on one large colour photograph.

A ukui-wallpapers photograph (city.png, 3640 x 2400, 8.7 megapixels; Debian package
ukui-wallpapers) with Gaussian noise of 20 (fixed seed), denoised at sigma 20 with the
default windows in both modes, on one thread and on every CPU, in interleaved rounds; the
table gives the median time of each and the ratio.

    PYTHONPATH=... /usr/bin/python3 bench/colour_modes.py [--rounds 3]

Needs the installed nlmeans package and OpenCV (cv2) to read the photograph.
"""

import argparse
import os
import statistics
import time

import cv2
import numpy as np

import nlmeans

PHOTOGRAPH = "/usr/share/backgrounds/city.png"
NOISE = 20.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    clean = np.ascontiguousarray(cv2.imread(PHOTOGRAPH, cv2.IMREAD_COLOR)[:, :, ::-1])
    rng = np.random.default_rng(20)
    noisy = np.clip(np.rint(clean + rng.normal(0, NOISE, clean.shape)), 0, 255).astype(np.uint8)
    height, width = noisy.shape[:2]
    print(f"{width} x {height}, noise {NOISE:g}, sigma {NOISE:g}, windows "
          f"{'/'.join(map(str, nlmeans.default_windows(NOISE, 3)))}, {args.rounds} rounds\n")
    print("| threads | joint | luma-chroma | ratio |")
    print("|---|---|---|---|")
    for threads in (1, os.cpu_count()):
        times = {"joint": [], "luma-chroma": []}
        for _ in range(args.rounds):
            for mode in times:
                start = time.perf_counter()
                nlmeans.denoise(noisy, sigma=NOISE, threads=threads, colour_mode=mode)
                times[mode].append(time.perf_counter() - start)
        joint, planes = (statistics.median(times[m]) for m in ("joint", "luma-chroma"))
        print(f"| {threads} | {joint:.2f} s | {planes:.2f} s | {planes / joint:.2f} |")


if __name__ == "__main__":
    main()
