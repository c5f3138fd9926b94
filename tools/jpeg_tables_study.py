#!/usr/bin/python3
"""The automatic choice on JPEG files whose quantisation tables are not the standard ones,
with the file's tables against the quality number alone.

  tools/jpeg_tables_study.py [--build build] [--jobs 6] [--colour] [--noise 3,5,10,20,30,50]

The tuning part of tools/defaults_corpus.txt only (the held-out part is never read): each
photograph's noisy PNG case of tools/defaults_sweep.py (the same noise and seed), saved as JPEG
by Pillow with each table of TABLES (as a camera or another encoder might use them; luma and
chroma alike, chroma 4:2:0 for colour) and with libjpeg's standard tables at quality 90 and 75
(where both runs must agree). Each file is denoised by nlmeans.denoise (build/python) with
sigma None, once with jpeg_quality (what the command reads from the luminance table) and
once with jpeg_tables = nlmeans.read_jpeg_tables(file); the peers of defaults_sweep.py are
run on the same decoded file. Prints per table kind the fraction of cases within 0.2 dB of
the better peer, the mean difference to it, and the mean PSNR change of the tables over the
quality. Results are cached in BUILD/sweep-cache/jpeg-tables-KEY (KEY: the module's hash).
"""
import argparse
import hashlib
import json
import os
import sys
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import defaults_sweep as sweep  # noqa: E402

_u, _v = np.meshgrid(range(8), range(8))
# Name -> 64 steps in natural order (None: libjpeg's standard tables at the quality given).
TABLES = {
    "flat6": np.full(64, 6),
    "flat14": np.full(64, 14),
    "ramp-fine": np.rint(2 + 1.0 * (_u + _v)).ravel(),
    "ramp-coarse": np.rint(4 + 2.0 * (_u + _v)).ravel(),
    "steep-fine": np.rint(1 + 0.3 * (_u + _v) ** 2).ravel(),
    "steep-coarse": np.rint(2 + 0.6 * (_u + _v) ** 2).ravel(),
    "standard-q90": 90,
    "standard-q75": 75,
}


def save_jpeg(path, im, kind):
    from PIL import Image
    t = TABLES[kind]
    pil = Image.fromarray(im)
    if isinstance(t, int):
        pil.save(path, quality=t, subsampling=2)
    else:
        steps = [int(x) for x in t]
        pil.save(path, qtables=[steps, steps] if im.ndim == 3 else [steps], subsampling=2)


def case_task(args):
    cache, out_dir, c, kind = args
    name = f"{sweep.case_id(c)}-{kind}"
    out = os.path.join(out_dir, name + ".json")
    if os.path.exists(out):
        return
    import cv2
    import nlmeans
    clean_path, _ = sweep.paths(cache, c)
    clean = sweep.read(clean_path, c["colour"])
    noisy = sweep.noisy_image(c, clean)
    path = os.path.join(out_dir, name + ".jpg")
    save_jpeg(path, noisy, kind)
    decoded = sweep.read(path, c["colour"])
    tables = nlmeans.read_jpeg_tables(path)
    from PIL import Image
    quality = quality_of(Image.open(path).quantization[0])
    a, ia = nlmeans.denoise(decoded, jpeg_quality=quality, threads=1, return_info=True)
    b, ib = nlmeans.denoise(decoded, jpeg_tables=tables, threads=1, return_info=True)
    result = dict(quality=quality, by_quality=sweep.psnr(clean, a), by_tables=sweep.psnr(clean, b),
                  settings_quality=[ia.sigma, ia.template, ia.search],
                  settings_tables=[ib.sigma, ib.template, ib.search],
                  peers=sweep.peer_psnrs(clean, decoded, c["colour"], c["noise"]))
    os.remove(path)
    with open(out + ".tmp", "w") as fh:
        json.dump(result, fh)
    os.replace(out + ".tmp", out)


def quality_of(luma):
    """The command's reading of a luminance table: libjpeg's scaling inverted on the sum."""
    example = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24,
               40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77,
               24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95,
               98, 112, 100, 103, 99]
    scale = 100.0 * sum(luma) / sum(example)
    quality = (200.0 - scale) / 2.0 if scale <= 100.0 else 5000.0 / scale
    return min(100, max(1, int(quality + 0.5)))


def module_key(build):
    h = hashlib.sha256()
    folder = os.path.join(build, "python", "nlmeans")
    for f in sorted(os.listdir(folder)):
        if f.startswith("_nlmeans") and f.endswith(".so"):
            with open(os.path.join(folder, f), "rb") as fh:
                h.update(fh.read())
    return h.hexdigest()[:8]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--colour", action="store_true", help="colour cases (default: grey)")
    ap.add_argument("--noise", default="3,5,10,20,30,50")
    a = ap.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(a.build), "python"))
    cache = os.path.join(a.build, "sweep-cache")
    sweep.prepare(cache)
    out_dir = os.path.join(cache, "jpeg-tables-" + module_key(a.build))
    os.makedirs(out_dir, exist_ok=True)
    noises = [int(n) for n in a.noise.split(",")]
    cases = [dict(photo=name, colour=colour, noise=n, fmt="png", quality=0)
             for name, colour in sweep.variants() if name in sweep.SWEEP and colour == a.colour
             for n in noises]
    tasks = [(cache, out_dir, c, kind) for c in cases for kind in TABLES]
    with Pool(a.jobs) as pool:
        for i, _ in enumerate(pool.imap_unordered(case_task, tasks)):
            if i % 100 == 0:
                print(f"{i}/{len(tasks)}", file=sys.stderr, flush=True)
    print(f"{'tables':14} {'cases':>5} {'quality: within 0.2 dB':>22} {'mean diff':>9} "
          f"{'tables: within 0.2 dB':>21} {'mean diff':>9} {'tables - quality':>16} {'worst':>6}")
    everything = {"q": [], "t": []}
    for kind in TABLES:
        rows = []
        for c in cases:
            with open(os.path.join(out_dir, f"{sweep.case_id(c)}-{kind}.json")) as fh:
                r = json.load(fh)
            best = max(r["peers"]["skimage"], max(r["peers"]["opencv"].values()))
            rows.append((r["by_quality"] - best, r["by_tables"] - best))
        q = np.array([x for x, _ in rows])
        t = np.array([y for _, y in rows])
        if not kind.startswith("standard"):
            everything["q"] += list(q)
            everything["t"] += list(t)
        print(f"{kind:14} {len(rows):5} {np.mean(q >= -0.2):22.1%} {np.mean(q):+9.2f} "
              f"{np.mean(t >= -0.2):21.1%} {np.mean(t):+9.2f} {np.mean(t - q):+16.2f} "
              f"{np.min(t - q):+6.2f}")
    q, t = np.array(everything["q"]), np.array(everything["t"])
    print(f"{'non-standard':14} {len(q):5} {np.mean(q >= -0.2):22.1%} {np.mean(q):+9.2f} "
          f"{np.mean(t >= -0.2):21.1%} {np.mean(t):+9.2f} {np.mean(t - q):+16.2f} "
          f"{np.min(t - q):+6.2f}")


if __name__ == "__main__":
    main()
