#!/usr/bin/python3
"""The sweep behind the command's defaults, and the harness that scores them.

The corpus (tools/defaults_corpus.txt: 41 photographs from Debian packages, each reduced,
cropped to at most 384 x 384, and marked for tuning or held out; the held-out third was fixed
before any tuning and is never tuned on), colour and grey (grey = the luminance of the colour
photograph), Gaussian noise 3 ... 50 with fixed seeds saved as PNG and as JPEG q90 and q75
(noise added before compression), and signal-dependent (Poisson-Gaussian) noise saved as PNG.
For each case the peers are measured once and cached:
  skimage  denoise_nl_means, patch 5, distance 6, fast mode, h = 0.8 x its estimate_sigma
  opencv   fastNlMeansDenoising[Colored] 7/21, the best of h = 0.6 ... 1.2 x the true noise
and the command's filter over a grid of windows and sigma factors (nlmeans_window_grid; for
JPEG inputs `grid-jpeg` adds larger factors, `grid-low` smaller ones for every input).

  tools/defaults_sweep.py prepare|peers|grid|grid-jpeg|grid-low|verify [--jobs N] [--build DIR]
                          [--command DIR]

Everything goes to DIR/sweep-cache (default build/). `verify` runs the command itself, blind
(automatic sigma and windows), on every case and caches its PSNR under the command's hash.
DEFAULTS_CORPUS=FILE replaces the manifest (same columns), for a set kept apart from tuning.
Run with Debian's /usr/bin/python3 (python3-skimage, python3-opencv, python3-scipy,
python3-pywt) and the packages the manifest names installed.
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

# DEFAULTS_CORPUS names another manifest of the same columns (an independent held-out set).
MANIFEST = os.environ.get("DEFAULTS_CORPUS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "defaults_corpus.txt")
PNG_NOISE = [3, 5, 10, 20, 30, 50]
JPEG_QUALITY = [90, 75]
JPEG_NOISE = PNG_NOISE
# Signal-dependent noise as sensors make it: a Poisson count of `gain`-level photons plus
# Gaussian read noise, the noise at mid-grey about 8 and 17 levels.
POISSON_GAUSSIAN = {1: (0.4, 2.0), 2: (2.0, 5.0)}  # level: (gain, read noise)
TEMPLATES = [3, 5, 7]
SEARCHES = [7, 9, 13, 17, 21, 25]
FACTORS = [0.8, 0.9, 1.0, 1.1, 1.25, 1.4, 1.6]
# JPEG smooths the noise the estimate sees, and leaves block edges the filter should smooth.
JPEG_FACTORS = [1.9, 2.3, 2.8, 3.4]
# Fine texture reads as noise, so the estimate can also be well above the noise.
LOW_FACTORS = [0.6, 0.7]
OPENCV_H = [0.6, 0.8, 1.0, 1.2]
# `risk-grid`: the sample crops' PSNR and risk sums of each setting, for the automatic
# choice's candidate set (tools/defaults_risk.py).
RISK_TEMPLATES = [3, 5, 7]
RISK_SEARCHES = [9, 13, 21]
RISK_FACTORS = [0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.15, 1.3, 1.6, 2.0, 2.6, 3.4]


def manifest():
    """The corpus: name -> dict(set, package, source, scale, kind, crop, content)."""
    out = {}
    with open(MANIFEST) as fh:
        for line in fh:
            if line.startswith("#") or not line.strip():
                continue
            name, part, package, source, scale, kind, crop, content = line.rstrip("\n").split("\t")
            out[name] = dict(set=part, package=package, source=source, scale=int(scale), kind=kind,
                             crop=[int(v) for v in crop.split(",")], content=content)
    return out


CORPUS = manifest()
HELD_OUT = [n for n, m in CORPUS.items() if m["set"] == "held-out"]
SWEEP = [n for n, m in CORPUS.items() if m["set"] == "tune"]
GREY_ONLY = {n for n, m in CORPUS.items() if m["kind"] == "grey"}


def load_source(source):
    """The photograph a manifest source names, as RGB (or grey) uint8."""
    kind, _, what = source.partition(":")
    if kind == "skimage":
        import skimage.data as d
        im = getattr(d, what)()
        return im[0] if what == "stereo_motorcycle" else im
    if kind == "scipy":
        import scipy.misc
        return getattr(scipy.misc, what)()
    if kind == "pywt":
        import pywt.data
        return np.clip(np.rint(getattr(pywt.data, what)()), 0, 255).astype(np.uint8)
    import cv2
    bgr = cv2.imread(source, cv2.IMREAD_COLOR)
    if bgr is None:
        sys.exit(f"{source}: missing (apt-get install the package the manifest names)")
    return bgr[:, :, ::-1]


def photograph(name):
    """The clean photograph: the source reduced by the mean of scale x scale blocks (which
    removes most of its own noise and JPEG traces), then cropped to a square."""
    m = CORPUS[name]
    im = load_source(m["source"])
    if im.ndim == 3 and m["kind"] == "grey":
        im = luminance(im)
    im = area_down(im, m["scale"]) if m["scale"] > 1 else im
    x, y, side = m["crop"]
    w, h = min(side, im.shape[1]), min(side, im.shape[0])
    x = (im.shape[1] - w) // 2 if x < 0 else x
    y = (im.shape[0] - h) // 2 if y < 0 else y
    return np.ascontiguousarray(im[y:y + h, x:x + w])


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
        for level in POISSON_GAUSSIAN:
            yield dict(photo=name, colour=colour, noise=0, pg=level, fmt="png", quality=0)


def case_id(c):
    kind = "rgb" if c["colour"] else "grey"
    fmt = "png" if c["fmt"] == "png" else f"q{c['quality']}"
    noise = f"pg{c['pg']}" if c.get("pg") else f"n{c['noise']}"
    return f"{c['photo']}-{kind}-{noise}-{fmt}"


def case_class(c):
    """The class the goals count by: colour or grey and the format, or signal-dependent."""
    if c.get("pg"):
        return "signal-dependent"
    kind = "colour" if c["colour"] else "grey"
    return f"{kind} {'PNG' if c['fmt'] == 'png' else 'q' + str(c['quality'])}"


def noisy_image(c, clean):
    """The clean image with the case's noise, rounded and clipped to 0 ... 255."""
    rng = np.random.default_rng(seed(c))
    im = clean.astype(np.float64)
    if c.get("pg"):
        gain, read_noise = POISSON_GAUSSIAN[c["pg"]]
        im = gain * rng.poisson(im / gain) + rng.normal(0.0, read_noise, im.shape)
    else:
        im = im + rng.normal(0.0, c["noise"], im.shape)
    return np.clip(np.rint(im), 0, 255).astype(np.uint8)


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
        if not os.path.exists(noisy):
            write(noisy, noisy_image(c, read(clean, c["colour"])), c["quality"])


def true_noise(cache, c):
    """The noise the case added: its level, or for signal-dependent noise the RMS of what the
    saved file differs from the clean one by."""
    if not c.get("pg"):
        return c["noise"]
    clean, noisy = paths(cache, c)
    d = read(noisy, c["colour"]).astype(np.float64) - read(clean, c["colour"])
    return float(np.sqrt(np.mean(d * d)))


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def peer_psnrs(clean, noisy, colour, noise):
    """The peers' PSNR on one noisy image (OpenCV at each h of OPENCV_H x the true noise)."""
    import cv2
    from skimage.restoration import denoise_nl_means, estimate_sigma
    from skimage.util import img_as_float, img_as_ubyte
    cv2.setNumThreads(1)
    axis = -1 if colour else None
    f = img_as_float(noisy)
    sigma_est = float(np.mean(estimate_sigma(f, channel_axis=axis)))
    den = denoise_nl_means(f, h=0.8 * sigma_est, fast_mode=True, patch_size=5, patch_distance=6,
                           channel_axis=axis)
    result = dict(skimage=psnr(clean, img_as_ubyte(np.clip(den, 0, 1))),
                  skimage_sigma=sigma_est * 255, opencv={}, noise=noise)
    for k in OPENCV_H:
        h = k * noise
        if colour:
            bgr = np.ascontiguousarray(noisy[:, :, ::-1])
            den = cv2.fastNlMeansDenoisingColored(bgr, None, h, h, 7, 21)[:, :, ::-1]
        else:
            den = cv2.fastNlMeansDenoising(noisy, None, h, 7, 21)
        result["opencv"][str(k)] = psnr(clean, den)
    return result


def peer_task(args):
    cache, c = args
    out = os.path.join(cache, "peers", case_id(c) + ".json")
    if os.path.exists(out):
        return
    clean_path, noisy_path = paths(cache, c)
    clean, noisy = read(clean_path, c["colour"]), read(noisy_path, c["colour"])
    result = peer_psnrs(clean, noisy, c["colour"], true_noise(cache, c))
    with open(out + ".tmp", "w") as fh:
        json.dump(result, fh)
    os.replace(out + ".tmp", out)


def grid_key(factors=None, templates=None, searches=None):
    grid = f"{templates or TEMPLATES}{searches or SEARCHES}{factors or FACTORS}"
    return hashlib.sha256(grid.encode()).hexdigest()[:8]


def risk_grid_key():
    return grid_key(RISK_FACTORS, RISK_TEMPLATES, RISK_SEARCHES)


def grid_task(args):
    cache, build, factors, c = args[:4]
    templates, searches = args[4:] if len(args) > 4 else (TEMPLATES, SEARCHES)
    out = os.path.join(cache, "grid-" + grid_key(factors, templates, searches),
                       case_id(c) + ".txt")
    if os.path.exists(out):
        return
    clean, noisy = paths(cache, c)
    join = lambda xs: ",".join(str(x) for x in xs)
    crops = ["--crops"] if factors is RISK_FACTORS else []
    text = subprocess.run([os.path.join(build, "nlmeans_window_grid"), clean, noisy,
                           join(templates), join(searches), join(factors)] + crops,
                          check=True, capture_output=True, text=True).stdout
    with open(out + ".tmp", "w") as fh:
        fh.write(text)
    os.replace(out + ".tmp", out)


def command_hash(build):
    h = hashlib.sha256()
    for f in ("nlmeans", "libnlmeans_image.so"):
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
    m = re.search(r"sigma ([0-9.]+)(?:, luma-chroma with chroma sigma ([0-9.]+))?, "
                  r"template (\d+), search (\d+)", run.stderr)
    result = dict(psnr=db[0], sigma=float(m.group(1)), template=int(m.group(3)),
                  search=int(m.group(4)))
    if m.group(2):
        result["chroma_sigma"] = float(m.group(2))
    with open(out + ".tmp", "w") as fh:
        json.dump(result, fh)
    os.replace(out + ".tmp", out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("step", choices=["prepare", "peers", "grid", "grid-jpeg", "grid-low",
                                     "risk-grid", "verify"])
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--build", default="build", help="where the cache is and the tools are")
    ap.add_argument("--command", help="the build whose nlmeans `verify` runs (default: --build)")
    ap.add_argument("--tuning", action="store_true", help="the tuning part only")
    ap.add_argument("--held-out", action="store_true", help="the held-out part only")
    ap.add_argument("--jpeg", action="store_true", help="JPEG cases only")
    ap.add_argument("--colour", action="store_true", help="colour cases only")
    ap.add_argument("--reverse", action="store_true",
                    help="last case first, so that a second run can share the work")
    a = ap.parse_args()
    cache = os.path.join(a.build, "sweep-cache")
    prepare(cache)
    todo = list(cases())[::-1] if a.reverse else list(cases())
    if a.tuning:
        todo = [c for c in todo if c["photo"] not in HELD_OUT]
    if a.held_out:
        todo = [c for c in todo if c["photo"] in HELD_OUT]
    if a.jpeg:
        todo = [c for c in todo if c["fmt"] == "jpeg"]
    if a.colour:
        todo = [c for c in todo if c["colour"]]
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
    elif a.step == "risk-grid":  # the tuning part only: the held-out part is never tuned on
        os.makedirs(os.path.join(cache, "grid-" + risk_grid_key()), exist_ok=True)
        tasks = [(cache, a.build, RISK_FACTORS, c, RISK_TEMPLATES, RISK_SEARCHES) for c in todo
                 if c["photo"] not in HELD_OUT]
        fn = grid_task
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
