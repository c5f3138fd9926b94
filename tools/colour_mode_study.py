#!/usr/bin/python3
"""The luma/chroma colour mode against the joint one on colour photographs (docs/colour-modes.md).

Photographs: scikit-image's astronaut, coffee, chelsea and rocket (the four the plane strength
0.6 and 0.8 were chosen on) and, held out before any choice was made, scikit-image's
immunohistochemistry and stereo motorcycle, four ukui-wallpapers photographs (calla, city,
desert, goldfish) and Plasma's Autumn and BytheWater, each reduced by block means to about
600 pixels across. Gaussian noise with fixed seeds, clipped and rounded, saved as PNG (no
compression step). For every case:

  auto     the default run (sigma and windows chosen from the image), colour_mode joint and
           luma-chroma (chroma following sigma)
  best     the best of a grid at the true noise: joint over sigma factors, luma-chroma over
           sigma factors x chroma factors (windows: the defaults for that sigma)
  opencv   fastNlMeansDenoisingColored 7/21 (its Lab planes), best of h = hColor =
           0.6 ... 1.2 x the true noise, as the issue measured it

  PYTHONPATH=build/python /usr/bin/python3 tools/colour_mode_study.py [--jobs N] [--out CSV]
                                                                   [--jpeg Q]

With --jpeg Q the noisy photograph is saved as JPEG of quality Q (OpenCV's encoder, 4:2:0) and
decoded before filtering, the default runs are told the quality, and only they are measured.

Needs the nlmeans package (build/python after a configure, or an installed one), numpy,
scikit-image and OpenCV (Debian: python3-skimage, python3-opencv, ukui-wallpapers,
plasma-workspace-wallpapers).
"""
import argparse
import csv
import sys
from multiprocessing import Pool

import numpy as np

TUNED = ["astronaut", "coffee", "chelsea", "rocket"]
HELD_OUT = ["ihc", "motorcycle", "calla", "city", "desert", "goldfish", "Autumn", "BytheWater"]
NOISE = [5, 10, 15, 20, 30, 40, 50]
JOINT_FACTORS = [0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.25]
LUMA_FACTORS = [0.85, 1.0, 1.15, 1.3]
CHROMA_FACTORS = [0.8, 1.0, 1.3, 1.7]
OPENCV_H = [0.6, 0.8, 1.0, 1.2]
THREADS = 2


def area_down(im, k):
    """Mean of k x k blocks: removes most of the source's own noise and JPEG traces."""
    h, w = im.shape[0] // k * k, im.shape[1] // k * k
    im = im[:h, :w].astype(np.float64)
    im = im.reshape(h // k, k, w // k, k, -1).mean(axis=(1, 3))
    return np.clip(np.rint(im), 0, 255).astype(np.uint8)


def photograph(name):
    """The clean colour photograph, RGB uint8."""
    import skimage.data as d
    if name in ("astronaut", "coffee", "chelsea", "rocket"):
        return getattr(d, name)()
    if name == "ihc":
        return d.immunohistochemistry()
    if name == "motorcycle":
        return d.stereo_motorcycle()[0][10:490, 50:690]
    import cv2
    if name in ("calla", "city", "desert", "goldfish"):
        path, k = f"/usr/share/backgrounds/{name}.png", 6
    else:
        path, k = f"/usr/share/wallpapers/{name}/contents/images/1920x1080.jpg", 3
    bgr = cv2.imread(path, cv2.IMREAD_COLOR)
    if bgr is None:
        sys.exit(f"{path}: missing")
    return area_down(bgr[:, :, ::-1], k)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0**2 / mse)


def noisy(clean, noise, seed):
    rng = np.random.default_rng(seed)
    return np.clip(np.rint(clean + rng.normal(0, noise, clean.shape)), 0, 255).astype(np.uint8)


def jpeg(image, quality):
    import cv2
    ok, data = cv2.imencode(".jpg", np.ascontiguousarray(image[:, :, ::-1]),
                            [cv2.IMWRITE_JPEG_QUALITY, quality])
    return np.ascontiguousarray(cv2.imdecode(data, cv2.IMREAD_COLOR)[:, :, ::-1])


def measure(case):
    import cv2
    import nlmeans
    name, noise, quality = case
    clean = photograph(name)
    image = noisy(clean, noise, 1000 * noise + sum(map(ord, name)))
    if quality:
        image = jpeg(image, quality)
    row = dict(image=name, held_out=int(name in HELD_OUT), noise=noise)
    for mode in ("joint", "luma-chroma"):
        out, info = nlmeans.denoise(image, colour_mode=mode, threads=THREADS, return_info=True,
                                    jpeg_quality=quality or None)
        row[f"auto_{mode}"] = psnr(out, clean)
        row["auto_sigma"], row["auto_windows"] = info.sigma, f"{info.template}/{info.search}"
    if quality:
        return row
    joint = max((psnr(nlmeans.denoise(image, sigma=f * noise, threads=THREADS), clean), f)
                for f in JOINT_FACTORS)
    row["best_joint"], row["best_joint_factor"] = joint
    planes = max((psnr(nlmeans.denoise(image, sigma=f * noise, chroma_sigma=c * f * noise,
                                       threads=THREADS), clean), f, c)
                 for f in LUMA_FACTORS for c in CHROMA_FACTORS)
    row["best_luma_chroma"], row["best_luma_factor"], row["best_chroma_ratio"] = planes
    bgr = np.ascontiguousarray(image[:, :, ::-1])
    row["opencv"] = max(psnr(cv2.fastNlMeansDenoisingColored(bgr, None, h * noise, h * noise, 7,
                                                             21)[:, :, ::-1], clean)
                        for h in OPENCV_H)
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--out", default="colour-mode-study.csv")
    parser.add_argument("--jpeg", type=int, default=0, metavar="Q")
    args = parser.parse_args()
    cases = [(name, noise, args.jpeg) for name in TUNED + HELD_OUT for noise in NOISE]
    with Pool(args.jobs) as pool:
        rows = pool.map(measure, cases, chunksize=1)
    with open(args.out, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        for row in rows:
            writer.writerow({k: f"{v:.3f}" if isinstance(v, float) else v for k, v in row.items()})
    print(f"{args.out}: {len(rows)} cases")


if __name__ == "__main__":
    main()
