#!/usr/bin/env python3
"""16-bit images: nlmeans' 16-bit filter against its 8-bit one, OpenCV's 16-bit
fastNlMeansDenoising (NORM_L1, the only norm it has for 16 bits) and scikit-image's float
denoise_nl_means, in one process on the same images, template 7 and search 21.

Images, 640x480: two photographs of skimage.data (coffee in colour, rocket's luma in grey) promoted
to 16 bits (x 257) with Gaussian noise of 10 8-bit levels (2570), and a synthetic grey image
whose detail (a ripple of 60 16-bit levels, a quarter of an 8-bit level, on smooth ramps and
steps) lies below one 8-bit level, with noise of 100 16-bit levels. Fixed seeds.

Speed: each method on each image on one thread, then on every CPU, in interleaved rounds
(each round runs every method once; the tables give the median time, and the ratios are the
median of the rounds' own ratios, which a busy machine disturbs less). The 8-bit filter runs on the
8-bit version of the same picture. scikit-image has no threads of its own.

Quality (PSNR against the clean 16-bit image, peak 65535): nlmeans with the noise given (its
default windows, and 7/21) and with its automatic sigma and windows; OpenCV at the h of a sweep (0.25 to 16 times the noise)
that scores best on that image, which favours it; scikit-image at its documented setting
(fast mode, h = 0.8 sigma) with the noise given and with its own estimate_sigma.

    /usr/bin/python3 bench/high_depth_peers.py [--rounds 3]

Needs the nlmeans package, OpenCV (cv2) and scikit-image.
"""

import argparse
import os
import statistics
import time

import cv2
import numpy as np
from skimage import color, data, transform
from skimage.restoration import denoise_nl_means, estimate_sigma

import nlmeans
from python_peers import commit, cpu_model, table

HEIGHT, WIDTH = 480, 640
TEMPLATE, SEARCH = 7, 21
PEAK = 65535.0


def photograph16(name):
    # rocket-grey: rocket's luma (camera, skimage's grey photograph, is kept for independent
    # checks of the defaults).
    image = color.rgb2gray(data.rocket()) * 255.0 if name == "rocket-grey" else getattr(data, name)()
    resized = transform.resize(image, (HEIGHT, WIDTH), anti_aliasing=True, preserve_range=True)
    return np.clip(np.rint(resized), 0, 255).astype(np.uint16) * 257


def fine_detail():
    """Smooth ramps and steps with a ripple of 60 16-bit levels: detail below one 8-bit level."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    base = 12000 + 40 * x + 25 * y + 9000 * ((x // 160 + y // 120) % 2)
    ripple = 30 * np.sin(2 * np.pi * x / 12) + 30 * np.sin(2 * np.pi * (x + y) / 20)
    return np.clip(np.rint(base + ripple), 0, PEAK).astype(np.uint16)


def with_noise(clean, sigma, seed):
    rng = np.random.default_rng(seed)
    noisy = clean.astype(np.float64) + rng.normal(0.0, sigma, clean.shape)
    return np.clip(np.rint(noisy), 0, PEAK).astype(np.uint16)


def psnr(clean, image):
    error = np.mean((clean.astype(np.float64) - image.astype(np.float64)) ** 2)
    return 10 * np.log10(PEAK**2 / error)


def nlmeans16(noisy, sigma, threads):
    return nlmeans.denoise(noisy, sigma=sigma, template=TEMPLATE, search=SEARCH, threads=threads)


def nlmeans8(noisy, sigma, threads):
    eight = np.clip(np.rint(noisy / 257.0), 0, 255).astype(np.uint8)
    return nlmeans.denoise(eight, sigma=sigma / 257.0, template=TEMPLATE, search=SEARCH,
                           threads=threads)


def opencv16(noisy, h, threads):
    cv2.setNumThreads(threads)
    channels = 1 if noisy.ndim == 2 else noisy.shape[2]
    return cv2.fastNlMeansDenoising(noisy, h=[float(h)] * channels, templateWindowSize=TEMPLATE,
                                    searchWindowSize=SEARCH, normType=cv2.NORM_L1)


def scikit_float(noisy, sigma):
    """scikit-image's documented fast-mode setting, h = 0.8 sigma, on floats in [0, 1]."""
    floats = noisy.astype(np.float64) / PEAK
    axis = -1 if noisy.ndim == 3 else None
    s = sigma / PEAK if sigma is not None else float(
        np.mean(estimate_sigma(floats, channel_axis=axis)))
    result = denoise_nl_means(floats, patch_size=TEMPLATE, patch_distance=SEARCH // 2,
                              h=0.8 * s, sigma=s, fast_mode=True, channel_axis=axis)
    return np.clip(np.rint(result * PEAK), 0, PEAK).astype(np.uint16)


SPEED = {
    "nlmeans 16-bit": lambda noisy, sigma, threads: nlmeans16(noisy, sigma, threads),
    "nlmeans 8-bit": lambda noisy, sigma, threads: nlmeans8(noisy, sigma, threads),
    "OpenCV 16-bit L1": lambda noisy, sigma, threads: opencv16(noisy, sigma, threads),
    "scikit-image float": lambda noisy, sigma, threads: scikit_float(noisy, sigma),
}
SINGLE_THREAD_ONLY = {"scikit-image float"}


def measure_speed(images, rounds, all_threads):
    """Each (method, image, threads) key's times, one a round, in round order."""
    times = {}
    for _ in range(rounds):
        for threads in (1, all_threads):
            for name, (_, noisy, sigma) in images.items():
                for method, run in SPEED.items():
                    if threads != 1 and method in SINGLE_THREAD_ONLY:
                        continue
                    start = time.perf_counter()
                    run(noisy, sigma, threads)
                    times.setdefault((method, name, threads), []).append(
                        time.perf_counter() - start)
    return times


def round_ratio(times, a, b):
    """The median over the rounds of a's time over b's in the same round."""
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


def measure_quality(images, all_threads):
    rows = []
    for name, (clean, noisy, sigma) in images.items():
        sweep = {factor: psnr(clean, opencv16(noisy, factor * sigma, all_threads))
                 for factor in (0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8, 12, 16)}
        best = max(sweep, key=sweep.get)
        rows.append([
            name,
            f"{psnr(clean, noisy):.2f}",
            f"{psnr(clean, nlmeans.denoise(noisy, sigma=sigma, threads=all_threads)):.2f}",
            f"{psnr(clean, nlmeans16(noisy, sigma, all_threads)):.2f}",
            f"{psnr(clean, nlmeans.denoise(noisy, threads=all_threads)):.2f}",
            f"{sweep[best]:.2f} (h = {best:g} sigma)",
            f"{psnr(clean, scikit_float(noisy, sigma)):.2f}",
            f"{psnr(clean, scikit_float(noisy, None)):.2f}",
        ])
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    args = parser.parse_args()

    images = {
        "coffee (colour)": photograph16("coffee"),
        "rocket (grey)": photograph16("rocket-grey"),
        "fine detail (grey)": fine_detail(),
    }
    noise = {"coffee (colour)": 2570.0, "rocket (grey)": 2570.0, "fine detail (grey)": 100.0}
    images = {name: (clean, with_noise(clean, noise[name], seed), noise[name])
              for seed, (name, clean) in enumerate(images.items(), start=1)}

    times = measure_speed(images, args.rounds, args.threads)
    print(f"commit {commit()}, {cpu_model()}, {args.threads} threads, {args.rounds} rounds\n")
    for threads in (1, args.threads):
        header = ["image"] + [m for m in SPEED if threads == 1 or m not in SINGLE_THREAD_ONLY]
        header += ["16-bit / 8-bit", "OpenCV / 16-bit"]
        rows = []
        for name in images:
            t = {m: statistics.median(times[(m, name, threads)])
                 for m in SPEED if (m, name, threads) in times}
            key = {m: (m, name, threads) for m in SPEED}
            rows.append([name] + [f"{v:.3f} s" for v in t.values()] + [
                f"{round_ratio(times, key['nlmeans 16-bit'], key['nlmeans 8-bit']):.2f}",
                f"{round_ratio(times, key['OpenCV 16-bit L1'], key['nlmeans 16-bit']):.2f}"])
        print(f"{threads} thread{'s' if threads > 1 else ''}:\n")
        print(table(header, rows) + "\n")
    print("PSNR (dB, peak 65535):\n")
    print(table(["image", "noisy", "nlmeans, sigma given", "nlmeans, sigma given, 7/21",
                 "nlmeans automatic",
                 "OpenCV 16-bit L1, best h", "scikit-image, sigma given",
                 "scikit-image, estimated"], measure_quality(images, args.threads)))


if __name__ == "__main__":
    main()
