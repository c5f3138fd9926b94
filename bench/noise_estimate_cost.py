#!/usr/bin/python3
"""What the noise estimate costs: nlmeans_estimate_noise of this build against another build's
library, on 12-megapixel images, alternated call by call.

  bench/noise_estimate_cost.py --baseline OTHER/libnlmeans_image.so [--library build/...]
                               [--rounds 7] [--threads 4]

The images are scikit-image's astronaut (a tuning photograph of the defaults study) resized to
4000 x 3000 with Gaussian noise 10 (fixed seed), colour and grey. Each library is loaded in a
process of its own, so that its first call (which computes the calibration constants once) is
timed apart from the rest; the rounds then alternate the two processes call by call. Prints
the first call, the median of the others, their ratio and the estimates.
"""
import argparse
import ctypes
import multiprocessing as mp
import statistics
import time

import numpy as np


def images():
    import cv2
    from skimage import data
    rgb = cv2.resize(data.astronaut(), (4000, 3000), interpolation=cv2.INTER_AREA)
    rng = np.random.default_rng(1)
    noisy = np.clip(np.rint(rgb + rng.normal(0, 10, rgb.shape)), 0, 255).astype(np.uint8)
    grey = np.ascontiguousarray(cv2.cvtColor(noisy, cv2.COLOR_RGB2GRAY))
    return {"colour": np.ascontiguousarray(noisy), "grey": grey}


def worker(path, threads, pipe):
    lib = ctypes.CDLL(path)
    ims = images()
    pipe.send("ready")
    while True:
        name = pipe.recv()
        if name is None:
            return
        im = ims[name]
        h, w = im.shape[:2]
        c = 1 if im.ndim == 2 else im.shape[2]
        sigma = ctypes.c_double(-1.0)
        start = time.perf_counter()
        status = lib.nlmeans_estimate_noise(im.ctypes.data_as(ctypes.c_void_p),
                                            ctypes.c_ssize_t(w * c), w, h, c, threads,
                                            ctypes.byref(sigma))
        pipe.send((time.perf_counter() - start, status, sigma.value))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--library", default="build/libnlmeans_image.so")
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--threads", type=int, default=4)
    a = ap.parse_args()
    ctx = mp.get_context("spawn")
    procs = {}
    for label, path in (("this", a.library), ("baseline", a.baseline)):
        here, there = ctx.Pipe()
        p = ctx.Process(target=worker, args=(path, a.threads, there))
        p.start()
        assert here.recv() == "ready"
        procs[label] = (p, here)
    for name in ("colour", "grey"):
        times = {label: [] for label in procs}
        values = {}
        for _ in range(a.rounds + 1):
            for label, (_, pipe) in procs.items():
                pipe.send(name)
                seconds, status, sigma = pipe.recv()
                if status != 0:
                    raise SystemExit(f"{label}: status {status}")
                times[label].append(seconds)
                values[label] = sigma
        line = [f"{name}:"]
        for label in procs:
            t = times[label]
            line.append(f"{label} first {t[0] * 1e3:.1f} ms, median {statistics.median(t[1:]) * 1e3:.1f}"
                        f" ms (estimate {values[label]:.3f})")
        ratio = statistics.median(times["this"][1:]) / statistics.median(times["baseline"][1:])
        print("; ".join(line) + f"; ratio {ratio:.2f}", flush=True)
    for p, pipe in procs.values():
        pipe.send(None)
        p.join()


if __name__ == "__main__":
    main()
