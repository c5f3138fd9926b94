#!/usr/bin/env python3
"""The automatic settings on 16-bit images: the measured choice against the table's, with
OpenCV's 16-bit fastNlMeansDenoising (NORM_L1, the best h of a sweep) and scikit-image's float
denoise_nl_means (its documented fast-mode setting, h = 0.8 sigma, sigma from its own
estimate_sigma) for reference, in PSNR against the clean image (peak 65535).

Images: photographs of skimage.data halved and resampled to 16 bits without rounding to 8
first (up to 384x384 of their centre) (so their low bits hold real detail), from the tuning corpus (tools/defaults_corpus.txt)
and its held-out part, and two synthetic grey images of this study's own with detail below one
8-bit level (rings of 40 16-bit levels on a radial ramp; smoothed blobs of about 50 levels on a
ramp), 384x384. Gaussian noise from a third of an 8-bit level to 15 levels (in 16-bit levels: 80 to
3855), fixed seeds. Every method sees the same noisy image.

    PYTHONPATH=build-py/python /usr/bin/python3 tools/high_depth_choice_study.py [--threads 6]
"""

import argparse
import os
import sys

import cv2
import numpy as np
from scipy import ndimage
from skimage import color, data, transform
from skimage.restoration import denoise_nl_means, estimate_sigma

import nlmeans

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from high_depth_peers import PEAK, psnr, with_noise  # noqa: E402

SIDE = 384
NOISES = (80, 257, 770, 1800, 3855)
PHOTOGRAPHS = {  # name: (skimage loader, set in the corpus, grey)
    "astronaut": ("astronaut", "tune", False),
    "chelsea": ("chelsea", "tune", False),
    "ihc": ("immunohistochemistry", "tune", False),
    "brick": ("brick", "tune", True),
    "motorcycle": ("stereo_motorcycle", "held-out", False),
    "rocket luma": ("rocket", "held-out", True),
}


def photograph(loader, grey):
    image = getattr(data, loader)()
    if isinstance(image, tuple):
        image = image[0]
    image = image.astype(np.float64)
    if grey and image.ndim == 3:
        image = color.rgb2gray(image / 255.0) * 255.0
    # Halved, which also halves the noise and blocking the 8-bit files hold, so that the clean
    # image is close to clean at the weakest added noise.
    h, w = image.shape[:2]
    resized = transform.resize(image, (h // 2, w // 2), anti_aliasing=True, preserve_range=True)
    side_y, side_x = min(SIDE, h // 2), min(SIDE, w // 2)
    y0 = (resized.shape[0] - side_y) // 2
    x0 = (resized.shape[1] - side_x) // 2
    crop = resized[y0:y0 + side_y, x0:x0 + side_x] * 257.0
    return np.clip(np.rint(crop), 0, PEAK).astype(np.uint16)


def rings():
    y, x = np.mgrid[0:SIDE, 0:SIDE].astype(np.float64)
    r = np.hypot(x - 0.4 * SIDE, y - 0.55 * SIDE)
    image = 20000 + 55 * r + 20 * np.sin(2 * np.pi * r / 9) + 20 * np.sin(2 * np.pi * x / 31)
    return np.clip(np.rint(image), 0, PEAK).astype(np.uint16)


def blobs():
    rng = np.random.default_rng(7)
    field = ndimage.gaussian_filter(rng.normal(0, 1, (SIDE, SIDE)), 3.0)
    field *= 50 / field.std()
    y, x = np.mgrid[0:SIDE, 0:SIDE].astype(np.float64)
    image = 30000 + 30 * x - 20 * y + field
    return np.clip(np.rint(image), 0, PEAK).astype(np.uint16)


def opencv_best(clean, noisy, sigma, threads):
    cv2.setNumThreads(threads)
    channels = 1 if noisy.ndim == 2 else noisy.shape[2]
    best = -1.0
    for factor in (0.5, 0.75, 1, 1.5, 2, 3):
        out = cv2.fastNlMeansDenoising(noisy, h=[float(factor * sigma)] * channels,
                                       templateWindowSize=7, searchWindowSize=21,
                                       normType=cv2.NORM_L1)
        best = max(best, psnr(clean, out))
    return best


def scikit_estimated(noisy):
    floats = noisy.astype(np.float64) / PEAK
    axis = -1 if noisy.ndim == 3 else None
    s = float(np.mean(estimate_sigma(floats, channel_axis=axis)))
    out = denoise_nl_means(floats, patch_size=7, patch_distance=10, h=0.8 * s, sigma=s,
                           fast_mode=True, channel_axis=axis)
    return np.clip(np.rint(out * PEAK), 0, PEAK).astype(np.uint16)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--no-peers", action="store_true")
    args = parser.parse_args()

    images = {name: (photograph(loader, grey), corpus_set)
              for name, (loader, corpus_set, grey) in PHOTOGRAPHS.items()}
    images["rings (synthetic)"] = (rings(), "own")
    images["blobs (synthetic)"] = (blobs(), "own")
    header = ["image", "set", "noise", "measured", "settings", "table", "settings"]
    if not args.no_peers:
        header += ["OpenCV best h", "scikit-image est."]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    gains = []
    for index, (name, (clean, corpus_set)) in enumerate(images.items()):
        for level, sigma in enumerate(NOISES):
            noisy = with_noise(clean, sigma, 1000 * index + level)
            row = [name, corpus_set, str(sigma)]
            scores = []
            for choice in ("measured", "table"):
                out, info = nlmeans.denoise(noisy, threads=args.threads, choice=choice,
                                            return_info=True)
                scores.append(psnr(clean, out))
                row += [f"{scores[-1]:.2f}",
                        f"{info.sigma:.0f} {info.template}/{info.search}"]
            gains.append(scores[0] - scores[1])
            if not args.no_peers:
                row += [f"{opencv_best(clean, noisy, sigma, args.threads):.2f}",
                        f"{psnr(clean, scikit_estimated(noisy)):.2f}"]
            print("| " + " | ".join(row) + " |", flush=True)
    print(f"\nmeasured - table: mean {np.mean(gains):+.2f} dB, "
          f"worst {np.min(gains):+.2f}, best {np.max(gains):+.2f}")


if __name__ == "__main__":
    main()
