#!/usr/bin/python3
"""The sweep behind the command's default windows and sigma factor.

Photographs (scikit-image's samples, SciPy's raccoon and Plasma's wallpapers, Debian packages
python3-skimage, python3-scipy and plasma-workspace-wallpapers), colour and grey (grey = the
luminance of the colour photograph), Gaussian noise with fixed seeds, saved as PNG and as JPEG
(noise added before compression). For each case the peers are measured once and cached:
  skimage  denoise_nl_means, patch 5, distance 6, fast mode, h = 0.8 x its estimate_sigma
  opencv   fastNlMeansDenoising[Colored] 7/21, the best of h = 0.6 ... 1.2 x the true noise
and the command's filter over a grid of windows and sigma factors (nlmeans_window_grid; for
JPEG inputs `grid-jpeg` adds larger factors, `grid-low` smaller ones for every input).

  tools/defaults_sweep.py prepare|peers|grid|grid-jpeg|grid-low|verify [--jobs N] [--build DIR]
                          [--command DIR]

Everything goes to DIR/sweep-cache (default build/). `verify` runs the command itself, blind
(automatic sigma and windows), on every case and caches its PSNR under the command's hash.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
from multiprocessing import Pool

import numpy as np

SWEEP = ["astronaut", "chelsea", "rocket", "ihc", "raccoon", "EveningGlow", "OneStandsOut",
         "Kite", "Grey", "text"]
HELD_OUT = ["coffee", "motorcycle", "Path", "ColorfulCups"]
GREY_ONLY = {"text"}
PNG_NOISE = [2, 5, 10, 15, 20, 30, 40, 50, 60]
JPEG_QUALITY = [75, 85, 95]
JPEG_NOISE = [5, 10, 20, 30, 50]
TEMPLATES = [3, 5, 7]
SEARCHES = [7, 9, 13, 17, 21, 25]
FACTORS = [0.8, 0.9, 1.0, 1.1, 1.25, 1.4, 1.6]
# JPEG smooths the noise the estimate sees, and leaves block edges the filter should smooth.
JPEG_FACTORS = [1.9, 2.3, 2.8, 3.4]
# Fine texture reads as noise, so the estimate can also be well above the noise.
LOW_FACTORS = [0.6, 0.7]
OPENCV_H = [0.6, 0.8, 1.0, 1.2]


def photograph(name):
    """The clean photograph as RGB (or grey) uint8."""
    import skimage.data as d
    if name == "raccoon":
        import scipy.misc
        im = scipy.misc.face()
        return area_down(im, 2)
    if name == "motorcycle":
        return d.stereo_motorcycle()[0][10:490, 50:690]
    if name == "ihc":
        return d.immunohistochemistry()
    if name in ("astronaut", "chelsea", "coffee", "rocket", "text"):
        return getattr(d, name)()
    import cv2
    path = f"/usr/share/wallpapers/{name}/contents/images/2560x1600.jpg"
    bgr = cv2.imread(path, cv2.IMREAD_COLOR)
    if bgr is None:
        sys.exit(f"{path}: missing (apt-get install plasma-workspace-wallpapers)")
    return area_down(bgr[:, :, ::-1], 4)


def area_down(im, k):
    """Mean of k x k blocks: removes most of the source's own noise and JPEG traces."""
    h, w = im.shape[0] // k * k, im.shape[1] // k * k
    im = im[:h, :w].astype(np.float64)
    im = im.reshape(h // k, k, w // k, k, -1).mean(axis=(1, 3))
    return np.clip(np.rint(im), 0, 255).astype(np.uint8).squeeze()


def luminance(rgb):
    return np.clip(np.rint(rgb @ np.array([0.299, 0.587, 0.114])), 0, 255).astype(np.uint8)


def variants():
    for name in SWEEP + HELD_OUT:
        for colour in ([False] if name in GREY_ONLY else [True, False]):
            yield name, colour


def cases():
    for name, colour in variants():
        for n in PNG_NOISE:
            yield dict(photo=name, colour=colour, noise=n, fmt="png", quality=0)
        for q in JPEG_QUALITY:
            for n in JPEG_NOISE:
                yield dict(photo=name, colour=colour, noise=n, fmt="jpeg", quality=q)


def case_id(c):
    kind = "rgb" if c["colour"] else "grey"
    fmt = "png" if c["fmt"] == "png" else f"q{c['quality']}"
    return f"{c['photo']}-{kind}-n{c['noise']}-{fmt}"


def seed(c):
    return int.from_bytes(hashlib.sha256(case_id(c).encode()).digest()[:4], "little")


def paths(cache, c):
    kind = "rgb" if c["colour"] else "grey"
    clean = os.path.join(cache, "clean", f"{c['photo']}-{kind}.png")
    ext = "png" if c["fmt"] == "png" else "jpg"
    return clean, os.path.join(cache, "noisy", f"{case_id(c)}.{ext}")


def write(path, im, quality=0):
    import cv2
    if im.ndim == 3:
        im = im[:, :, ::-1]
    params = [cv2.IMWRITE_JPEG_QUALITY, quality] if quality else []
    if not cv2.imwrite(path, im, params):
        sys.exit(f"{path}: cannot write")


def read(path, colour):
    import cv2
    im = cv2.imread(path, cv2.IMREAD_COLOR if colour else cv2.IMREAD_GRAYSCALE)
    return im[:, :, ::-1].copy() if colour else im


def prepare(cache):
    os.makedirs(os.path.join(cache, "clean"), exist_ok=True)
    os.makedirs(os.path.join(cache, "noisy"), exist_ok=True)
    for name, colour in variants():
        c = dict(photo=name, colour=colour)
        clean, _ = paths(cache, dict(c, noise=0, fmt="png", quality=0))
        if not os.path.exists(clean):
            im = photograph(name)
            if not colour and im.ndim == 3:
                im = luminance(im)
            write(clean, im)
    for c in cases():
        clean, noisy = paths(cache, c)
        if os.path.exists(noisy):
            continue
        im = read(clean, c["colour"]).astype(np.float64)
        rng = np.random.default_rng(seed(c))
        im = np.clip(np.rint(im + rng.normal(0.0, c["noise"], im.shape)), 0, 255).astype(np.uint8)
        write(noisy, im, c["quality"])


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def peer_task(args):
    cache, c = args
    out = os.path.join(cache, "peers", case_id(c) + ".json")
    if os.path.exists(out):
        return
    import cv2
    from skimage.restoration import denoise_nl_means, estimate_sigma
    from skimage.util import img_as_float, img_as_ubyte
    cv2.setNumThreads(1)
    clean_path, noisy_path = paths(cache, c)
    clean, noisy = read(clean_path, c["colour"]), read(noisy_path, c["colour"])
    axis = -1 if c["colour"] else None
    f = img_as_float(noisy)
    sigma_est = float(np.mean(estimate_sigma(f, channel_axis=axis)))
    den = denoise_nl_means(f, h=0.8 * sigma_est, fast_mode=True, patch_size=5, patch_distance=6,
                           channel_axis=axis)
    result = dict(skimage=psnr(clean, img_as_ubyte(np.clip(den, 0, 1))),
                  skimage_sigma=sigma_est * 255, opencv={})
    for k in OPENCV_H:
        h = k * c["noise"]
        if c["colour"]:
            bgr = np.ascontiguousarray(noisy[:, :, ::-1])
            den = cv2.fastNlMeansDenoisingColored(bgr, None, h, h, 7, 21)[:, :, ::-1]
        else:
            den = cv2.fastNlMeansDenoising(noisy, None, h, 7, 21)
        result["opencv"][str(k)] = psnr(clean, den)
    with open(out + ".tmp", "w") as fh:
        json.dump(result, fh)
    os.replace(out + ".tmp", out)


def grid_key(factors=None):
    grid = f"{TEMPLATES}{SEARCHES}{factors or FACTORS}"
    return hashlib.sha256(grid.encode()).hexdigest()[:8]


def grid_task(args):
    cache, build, factors, c = args
    out = os.path.join(cache, "grid-" + grid_key(factors), case_id(c) + ".txt")
    if os.path.exists(out):
        return
    clean, noisy = paths(cache, c)
    join = lambda xs: ",".join(str(x) for x in xs)
    text = subprocess.run([os.path.join(build, "nlmeans_window_grid"), clean, noisy,
                           join(TEMPLATES), join(SEARCHES), join(factors)],
                          check=True, capture_output=True, text=True).stdout
    with open(out + ".tmp", "w") as fh:
        fh.write(text)
    os.replace(out + ".tmp", out)


def command_hash(build):
    h = hashlib.sha256()
    for f in ("nlmeans", "libnlmeans.so"):
        with open(os.path.join(build, f), "rb") as fh:
            h.update(fh.read())
    return h.hexdigest()[:8]


def verify_task(args):
    cache, build, key, c = args
    out = os.path.join(cache, "ours-" + key, case_id(c) + ".json")
    if os.path.exists(out):
        return
    clean, noisy = paths(cache, c)
    result = os.path.join(cache, "ours-" + key, case_id(c) + ".png")
    run = subprocess.run([os.path.join(build, "nlmeans"), "--verbose", "--threads", "1",
                          "--compare", clean, noisy, result],
                         check=True, capture_output=True, text=True)
    os.remove(result)
    db = [float(x) for x in re.findall(r"PSNR .*: ([0-9.]+) dB", run.stdout)][-1:]
    m = re.search(r"sigma ([0-9.]+), template (\d+), search (\d+)", run.stderr)
    result = dict(psnr=db[0], sigma=float(m.group(1)), template=int(m.group(2)),
                  search=int(m.group(3)))
    with open(out + ".tmp", "w") as fh:
        json.dump(result, fh)
    os.replace(out + ".tmp", out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("step", choices=["prepare", "peers", "grid", "grid-jpeg", "grid-low", "verify"])
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--build", default="build", help="where the cache is and the tools are")
    ap.add_argument("--command", help="the build whose nlmeans `verify` runs (default: --build)")
    ap.add_argument("--reverse", action="store_true",
                    help="last case first, so that a second run can share the work")
    a = ap.parse_args()
    cache = os.path.join(a.build, "sweep-cache")
    prepare(cache)
    todo = list(cases())[::-1] if a.reverse else list(cases())
    if a.step == "peers":
        os.makedirs(os.path.join(cache, "peers"), exist_ok=True)
        tasks, fn = [(cache, c) for c in todo], peer_task
    elif a.step == "grid":
        os.makedirs(os.path.join(cache, "grid-" + grid_key()), exist_ok=True)
        tasks, fn = [(cache, a.build, FACTORS, c) for c in todo], grid_task
    elif a.step == "grid-jpeg":
        os.makedirs(os.path.join(cache, "grid-" + grid_key(JPEG_FACTORS)), exist_ok=True)
        tasks = [(cache, a.build, JPEG_FACTORS, c) for c in todo if c["fmt"] == "jpeg"]
        fn = grid_task
    elif a.step == "grid-low":
        os.makedirs(os.path.join(cache, "grid-" + grid_key(LOW_FACTORS)), exist_ok=True)
        todo = sorted(todo, key=lambda c: c["fmt"] != "png")  # PNG first: it needs them most
        tasks, fn = [(cache, a.build, LOW_FACTORS, c) for c in todo], grid_task
    elif a.step == "verify":
        command = a.command or a.build
        key = command_hash(command)
        os.makedirs(os.path.join(cache, "ours-" + key), exist_ok=True)
        tasks, fn = [(cache, command, key, c) for c in todo], verify_task
        print(key)
    else:
        return
    with Pool(a.jobs) as pool:
        for i, _ in enumerate(pool.imap_unordered(fn, tasks)):
            if i % 50 == 0:
                print(f"{a.step}: {i}/{len(tasks)}", file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
