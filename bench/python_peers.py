#!/usr/bin/env python3
"""nlmeans against OpenCV and scikit-image from Python, in one process on the same images.

Four photographs of skimage.data resized to 640x480, Gaussian noise of standard deviation
10 (fixed seed), denoised on one thread, then on every CPU, in interleaved rounds (each
round runs every method on every image once; the table gives the median). Prints markdown
tables of times, ratios and PSNR against the clean image.

    python3 bench/python_peers.py [--rounds 3]

Needs the installed nlmeans package, and OpenCV (cv2) and scikit-image as the peers.
"""

import argparse
import os
import platform
import statistics
import subprocess
import time
from pathlib import Path

import cv2
import numpy as np
import skimage
from skimage import color, data, transform
from skimage.restoration import denoise_nl_means

import nlmeans

NOISE = 10.0
HEIGHT, WIDTH = 480, 640
# rocket-grey: the luma of skimage's rocket, the grey case (camera, which this used before,
# is kept for independent checks of the defaults).
PHOTOGRAPHS = ["astronaut", "chelsea", "coffee", "rocket-grey"]


def photograph(name):
    """The clean photograph resized to 640x480, uint8 (RGB, or grey for rocket-grey)."""
    if name == "rocket-grey":
        image = color.rgb2gray(data.rocket()) * 255.0
    else:
        image = getattr(data, name)()
    resized = transform.resize(image, (HEIGHT, WIDTH), anti_aliasing=True, preserve_range=True)
    return np.clip(np.rint(resized), 0, 255).astype(np.uint8)


def with_noise(clean, seed):
    rng = np.random.default_rng(seed)
    return np.clip(np.rint(clean + rng.normal(0.0, NOISE, clean.shape)), 0, 255).astype(np.uint8)


def psnr(clean, image):
    error = np.mean((clean.astype(np.float64) - image.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0**2 / error)


def nlmeans_721(noisy, threads):
    return nlmeans.denoise(noisy, sigma=NOISE, template=7, search=21, threads=threads)


def nlmeans_defaults(noisy, threads):
    return nlmeans.denoise(noisy, threads=threads)


def opencv(noisy, threads):
    cv2.setNumThreads(threads)
    if noisy.ndim == 2:
        return cv2.fastNlMeansDenoising(noisy, None, h=NOISE, templateWindowSize=7,
                                        searchWindowSize=21)
    bgr = cv2.cvtColor(noisy, cv2.COLOR_RGB2BGR)
    result = cv2.fastNlMeansDenoisingColored(bgr, None, h=NOISE, hColor=NOISE,
                                             templateWindowSize=7, searchWindowSize=21)
    return cv2.cvtColor(result, cv2.COLOR_BGR2RGB)


def scikit_image(noisy, threads):
    # scikit-image has no threads of its own; its documentation's fast-mode setting.
    del threads
    sigma = NOISE / 255.0
    result = denoise_nl_means(noisy.astype(np.float64) / 255.0, patch_size=7, patch_distance=10,
                              h=0.6 * sigma, sigma=sigma, fast_mode=True,
                              channel_axis=-1 if noisy.ndim == 3 else None)
    return np.clip(np.rint(result * 255.0), 0, 255).astype(np.uint8)


METHODS = {
    "nlmeans 7/21": nlmeans_721,
    "nlmeans defaults": nlmeans_defaults,
    "OpenCV 7/21": opencv,
    "scikit-image 7/21": scikit_image,
}
SINGLE_THREAD_ONLY = {"scikit-image 7/21"}


def measure(images, rounds, all_threads):
    """{(method, image, threads): median seconds} and {(method, image): PSNR}."""
    times, scores = {}, {}
    for _ in range(rounds):
        for threads in (1, all_threads):
            for name, (clean, noisy) in images.items():
                for method, run in METHODS.items():
                    if threads != 1 and method in SINGLE_THREAD_ONLY:
                        continue
                    start = time.perf_counter()
                    result = run(noisy, threads)
                    times.setdefault((method, name, threads), []).append(
                        time.perf_counter() - start)
                    scores[(method, name)] = psnr(clean, result)
    return {key: statistics.median(values) for key, values in times.items()}, scores


def commit():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True, cwd=Path(__file__).parent).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)),
                        help="the 'all cores' thread count (default: the CPUs this process may use)")
    args = parser.parse_args()

    images = {}
    for seed, name in enumerate(PHOTOGRAPHS, start=1):
        clean = photograph(name)
        images[name] = (clean, with_noise(clean, seed))
    times, scores = measure(images, args.rounds, args.threads)

    print(f"nlmeans {nlmeans.__version__} (commit {commit()}), OpenCV {cv2.__version__}, "
          f"scikit-image {skimage.__version__}, numpy {np.__version__}, Python "
          f"{platform.python_version()}; {cpu_model()}; {args.threads} threads for 'all'; "
          f"median of {args.rounds} interleaved rounds; {WIDTH}x{HEIGHT}, noise {NOISE:g}.\n")

    def ms(method, name, threads):
        return f"{1000 * times[(method, name, threads)]:.0f}"

    def ratio(method, name, threads, base="nlmeans 7/21"):
        return f"{times[(method, name, threads)] / times[(base, name, threads)]:.1f}x"

    print("One thread, milliseconds (ratio: the peer's time over nlmeans 7/21):\n")
    print(table(["image"] + list(METHODS) + ["OpenCV / nlmeans", "scikit-image / nlmeans"],
                [[name] + [ms(m, name, 1) for m in METHODS]
                 + [ratio("OpenCV 7/21", name, 1), ratio("scikit-image 7/21", name, 1)]
                 for name in images]))
    multi = [m for m in METHODS if m not in SINGLE_THREAD_ONLY]
    print(f"\n{args.threads} threads, milliseconds (scikit-image has no threads):\n")
    print(table(["image"] + multi + ["OpenCV / nlmeans"],
                [[name] + [ms(m, name, args.threads) for m in multi]
                 + [ratio("OpenCV 7/21", name, args.threads)] for name in images]))
    print("\nPSNR against the clean image, dB:\n")
    print(table(["image", "noisy"] + list(METHODS),
                [[name, f"{psnr(*images[name]):.2f}"]
                 + [f"{scores[(m, name)]:.2f}" for m in METHODS] for name in images]))


if __name__ == "__main__":
    main()
