#!/usr/bin/python3
"""The luma/chroma colour mode's cost against the joint mode, on one large colour photograph.

A ukui-wallpapers photograph (city.png, 3640 x 2400, 8.7 megapixels; Debian package
ukui-wallpapers) with Gaussian noise of 20 (fixed seed), denoised at sigma 20 with the
default windows in both modes, on one thread and on every CPU, in interleaved rounds; the
table gives the median time of each and the ratio. With --depth 16 the same photograph and
noise promoted to 16 bits (x 257), at sigma 20 x 257: the 16-bit kernels in both modes.

    PYTHONPATH=... /usr/bin/python3 bench/colour_modes.py [--rounds 3] [--depth 16]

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
    parser.add_argument("--depth", type=int, choices=(8, 16), default=8)
    args = parser.parse_args()
    clean = np.ascontiguousarray(cv2.imread(PHOTOGRAPH, cv2.IMREAD_COLOR)[:, :, ::-1])
    rng = np.random.default_rng(20)
    noisy = np.clip(np.rint(clean + rng.normal(0, NOISE, clean.shape)), 0, 255).astype(np.uint8)
    height, width = noisy.shape[:2]
    sigma = NOISE
    if args.depth == 16:
        noisy, sigma = noisy.astype(np.uint16) * 257, NOISE * 257
    windows = nlmeans.default_windows(NOISE, 3)  # the 16-bit choice at 257 x sigma is the same
    print(f"{width} x {height}, {args.depth}-bit, noise {NOISE:g} (8-bit levels), sigma "
          f"{sigma:g}, windows {'/'.join(map(str, windows))}, {args.rounds} rounds\n")
    print("| threads | joint | luma-chroma | ratio |")
    print("|---|---|---|---|")
    for threads in (1, os.cpu_count()):
        times = {"joint": [], "luma-chroma": []}
        for _ in range(args.rounds):
            for mode in times:
                start = time.perf_counter()
                nlmeans.denoise(noisy, sigma=sigma, template=windows[0], search=windows[1],
                                threads=threads, colour_mode=mode)
                times[mode].append(time.perf_counter() - start)
        joint, planes = (statistics.median(times[m]) for m in ("joint", "luma-chroma"))
        print(f"| {threads} | {joint:.2f} s | {planes:.2f} s | {planes / joint:.2f} |")


if __name__ == "__main__":
    main()
