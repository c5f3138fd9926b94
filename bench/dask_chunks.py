#!/usr/bin/python3
"""nlmeans.dask against one threaded nlmeans.denoise call on the whole array.

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_chunks.py [--rounds 5] [--side 8192]
        [--chunk 1024] [--sizes 256,512,1024,2048] [--memory-side 16384] [--skip ...]
        [--baseline MODULE] [--sigma S]

Parts (each can be skipped with --skip NAME):
  threaded  --side^2 grey in --chunk^2 chunks on Dask's threaded scheduler, against
            nlmeans.denoise on the whole array, interleaved for --rounds rounds;
  cluster   the same through a distributed.LocalCluster of 3 processes x 4 threads, in chunks
            of each side of --cluster-chunks, from a .npy file into another, as a user of a
            cluster runs it: the workers read the chunks (memory-mapped) and store their
            results (da.store); against it the whole call reads the file into memory, denoises
            and writes the result into the other file (memory-mapped), once on the cluster's
            12 worker threads (threads=12) and once on every CPU (the default);
  sizes     the threaded scheduler with each chunk side of --sizes: the overhead per chunk,
            (dask - whole) / chunks, from the median times;
  memory    a --memory-side^2 array from a memory-mapped file through the LocalCluster into
            another memory-mapped file, its reads copied (as from a Zarr store) and then its
            reads views of the memory map: the peak anonymous memory (RssAnon) of each worker
            (over its memory after a small warm-up run, which imports what the tasks need)
            with what Dask held in the worker's memory then, and of this process.
With --baseline MODULE (an importable copy of an earlier nlmeans/dask.py, e.g.
  git show COMMIT:python/nlmeans/dask.py > build/python/nlmeans/dask_baseline.py
and --baseline nlmeans.dask_baseline) the threaded, cluster and memory parts run it too, interleaved
with the others in every round, and report it beside nlmeans.dask.
The sigma is automatic in every part, so the estimate's pass over the array is counted, unless
--sigma S gives it to both sides.
Needs numpy, dask and distributed (Debian: python3-dask, python3-distributed).
"""
import argparse
import importlib
import itertools
import os
import resource
import statistics
import sys
import tempfile
import threading
import time

import dask
import dask.array as da
import numpy as np

import nlmeans
import nlmeans.dask


# The keywords of every call on both sides: none (the automatic sigma, so the estimate's pass
# is counted), or the --sigma given.
SETTINGS = {}

# The LocalCluster's worker threads: 3 processes x 4 threads.
WORKER_THREADS = 12


def scene(side: int) -> np.ndarray:
    """A smooth scene with edges under Gaussian noise of 12 levels, made in strips."""
    rng = np.random.default_rng(28)
    out = np.empty((side, side), np.uint8)
    x = np.arange(side, dtype=np.float64)
    for y0 in range(0, side, 1024):
        y = np.arange(y0, min(side, y0 + 1024), dtype=np.float64)[:, None]
        plane = 128 + 60 * np.sin(x / 300.0) * np.cos(y / 410.0) + 50 * ((x // 700 + y // 500) % 2)
        plane = plane + rng.normal(0, 12, plane.shape)
        out[y0 : y0 + len(y)] = np.clip(np.rint(plane), 0, 255)
    return out


class MappedNpy:
    """An .npy file as a Dask source and target: each read or write maps the file again, so
    that what a task carries is the path, not the pixels. A read is a copy of the slice into
    the process's memory, as a Zarr store decompresses a region into a new array, or with
    views=True the memory map's slice itself, so that a task reads the file's pages where
    they lie (page cache, not the worker's own memory)."""

    def __init__(self, path: str, views: bool = False):
        header = np.load(path, mmap_mode="r")
        self.path, self.shape, self.dtype, self.ndim = path, header.shape, header.dtype, header.ndim
        self.views = views

    def __getitem__(self, index):
        part = np.load(self.path, mmap_mode="r")[index]
        return part if self.views else np.array(part)

    def __setitem__(self, index, value):
        target = np.load(self.path, mmap_mode="r+")
        target[index] = value
        target.flush()


def anon_kib() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


def held_bytes(data) -> int:
    """The bytes of the arrays and bytes objects (or tuples and lists of them, such as the
    noise statistics of a chunk's frames) a worker holds for later tasks."""
    def size(value) -> int:
        if isinstance(value, (tuple, list)):
            return sum(size(part) for part in value)
        if isinstance(value, bytes):
            return len(value)
        return getattr(value, "nbytes", 0)
    return sum(size(value) for value in list(data.values()))


class PeakAnon:
    """The largest RssAnon of this process while it runs, sampled every 5 ms, and the bytes a
    worker's Dask memory held at that moment."""

    def __init__(self, worker=None):
        self.peak, self.held, self._worker = anon_kib(), 0, worker
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()

    def _sample(self):
        while not self._stop.wait(0.005):
            now = anon_kib()
            if now > self.peak:
                self.peak = now
                if self._worker is not None:
                    try:
                        self.held = held_bytes(self._worker.data)
                    except RuntimeError:  # the worker changed its data meanwhile
                        pass

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak, self.held


def worker_peak_start(dask_worker):
    dask_worker._nlmeans_peak = PeakAnon(dask_worker)
    return anon_kib()


def worker_peak_stop(dask_worker):
    return dask_worker._nlmeans_peak.stop()


class Timing(list):
    """Wall times, and the CPU time this process spent (which does not count the workers of a
    cluster): on a loaded machine the wall time follows the share of the CPUs a run gets, the
    CPU time what the work costs."""

    def __init__(self):
        super().__init__()
        self.cpu = []

    def run(self, work):
        usage = resource.getrusage(resource.RUSAGE_SELF)
        start = time.perf_counter()
        work()
        self.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_SELF)
        self.cpu.append(after.ru_utime + after.ru_stime - usage.ru_utime - usage.ru_stime)


def report(name: str, whole: Timing, chunked: Timing, chunks: int, cpu: bool = True):
    w, c = statistics.median(whole), statistics.median(chunked)
    ratios = [b / a for a, b in zip(whole, chunked)]
    line = (f"{name}: whole {w:.3f} s, chunked {c:.3f} s (median of {len(whole)}), "
            f"ratio of medians {c / w:.3f}, per-round ratios "
            + " ".join(f"{r:.3f}" for r in ratios)
            + f"; overhead per chunk {(c - w) / chunks * 1e3:.1f} ms over {chunks} chunks")
    if cpu:
        wc, cc = statistics.median(whole.cpu), statistics.median(chunked.cpu)
        line += f"; CPU time whole {wc:.2f} s, chunked {cc:.2f} s, ratio {cc / wc:.3f}"
    print(line, flush=True)


def threaded(image, chunk, rounds, expected, modules):
    array = da.from_array(image, chunks=chunk)
    whole, chunked = Timing(), {label: Timing() for label in modules}
    for _ in range(rounds):
        whole.run(lambda: nlmeans.denoise(image, **SETTINGS))
        for label, module in modules.items():
            result = []
            chunked[label].run(lambda: result.append(
                module.denoise(array, **SETTINGS).compute(scheduler="threads")))
            assert np.array_equal(result[0], expected), "threaded: not the whole-array bytes"
    for label in modules:
        report(f"threaded {image.shape[0]}^2 in {chunk}^2, {label}", whole, chunked[label],
               array.npartitions)


def whole_file(source: str, target: str, threads=None):
    """The whole call as a user without Dask runs it on files: read, denoise, write."""
    image = np.load(source)
    result = np.lib.format.open_memmap(target, "r+")
    nlmeans.denoise(image, out=result, threads=threads, **SETTINGS)
    result.flush()


def cluster(image, chunk_sides, rounds, expected, folder, modules):
    import distributed

    path, target = os.path.join(folder, "scene.npy"), os.path.join(folder, "clean.npy")
    np.save(path, image)
    np.lib.format.open_memmap(target, "w+", np.uint8, image.shape).flush()
    sources = {side: da.from_array(MappedNpy(path), chunks=side, asarray=False)
               for side in chunk_sides}

    def stored():
        written = np.load(target)
        np.lib.format.open_memmap(target, "r+")[...] = 0
        return np.array_equal(written, expected)

    with distributed.LocalCluster(n_workers=3, threads_per_worker=4, processes=True,
                                  dashboard_address=None) as c, distributed.Client(c):
        # The whole call with the cluster's 12 worker threads, and with the library's default
        # (every CPU of the machine, which the workers' library threads share too).
        wholes = {f"whole call on {WORKER_THREADS} threads": (Timing(), WORKER_THREADS),
                  "whole call on every CPU": (Timing(), None)}
        chunked = {(side, label): Timing() for side in chunk_sides for label in modules}
        for _ in range(rounds):
            for whole, threads in wholes.values():
                whole.run(lambda: whole_file(path, target, threads))
                assert stored(), "whole call: not the expected bytes"
            for side, source in sources.items():
                for label, module in modules.items():
                    chunked[side, label].run(lambda: da.store(
                        module.denoise(source, **SETTINGS), MappedNpy(target), lock=False))
                    assert stored(), "cluster: not the whole-array bytes"
    for side, source in sources.items():
        for label in modules:
            for against, (whole, _) in wholes.items():
                report(f"LocalCluster 3x4 {image.shape[0]}^2 in {side}^2, .npy to .npy, {label}, "
                       f"against the {against}", whole, chunked[side, label], source.npartitions,
                       cpu=False)


def sizes(image, chunk_sides, rounds):
    whole = Timing()
    chunked = {side: Timing() for side in chunk_sides}
    for _ in range(rounds):
        whole.run(lambda: nlmeans.denoise(image, **SETTINGS))
        for side in chunk_sides:
            array = da.from_array(image, chunks=side)
            chunked[side].run(lambda: nlmeans.dask.denoise(array, **SETTINGS).compute(scheduler="threads"))
    for side in chunk_sides:
        n = -(-image.shape[0] // side) * -(-image.shape[1] // side)
        report(f"threaded {image.shape[0]}^2 in {side}^2", whole, chunked[side], n)


def memory(side, chunk, folder, modules):
    import distributed

    source_path = os.path.join(folder, "big.npy")
    target_path = os.path.join(folder, "big-out.npy")
    big = np.lib.format.open_memmap(source_path, "w+", np.uint8, (side, side))
    tile = scene(4096)
    for y0 in range(0, side, 4096):
        for x0 in range(0, side, 4096):
            part = big[y0 : y0 + 4096, x0 : x0 + 4096]
            part[...] = tile[: part.shape[0], : part.shape[1]]
    big.flush()
    del big
    np.lib.format.open_memmap(target_path, "w+", np.uint8, (side, side)).flush()
    # A cluster of its own for each run, so that no run starts from what the allocator kept
    # of the one before.
    for (label, module), views in itertools.product(modules.items(), (False, True)):
        with distributed.LocalCluster(n_workers=3, threads_per_worker=4, processes=True,
                                      dashboard_address=None) as c, distributed.Client(c) as client:
            client.compute(module.denoise(da.from_array(scene(512), chunks=256))).result()
            source = da.from_array(MappedNpy(source_path, views), chunks=chunk, asarray=False)
            here = PeakAnon()
            base_here = anon_kib()
            bases = client.run(worker_peak_start)
            start = time.perf_counter()
            da.store(module.denoise(source, **SETTINGS), MappedNpy(target_path), lock=False)
            seconds = time.perf_counter() - start
            peaks = client.run(worker_peak_stop)
            peak_here = here.stop()
        chunk_mib = chunk * chunk / 2**20
        print(f"memory {side}^2 ({side * side / 2**20:.0f} MiB) in {chunk}^2 chunks "
              f"({chunk_mib:.2f} MiB), LocalCluster 3x4, .npy to .npy, "
              f"{'views of the map' if views else 'copied reads'}, {label}: "
              f"{seconds:.1f} s", flush=True)
        for worker in sorted(peaks):
            peak, held = peaks[worker]
            grown = (peak - bases[worker]) / 1024
            print(f"  worker {worker}: RssAnon {bases[worker] / 1024:.0f} MiB before, peak "
                  f"{peak / 1024:.0f} MiB (+{grown:.0f} MiB = {grown / chunk_mib:.1f} chunks), "
                  f"Dask's memory then {held / 2**20:.1f} MiB")
        print(f"  this process: RssAnon {base_here / 1024:.0f} MiB before, peak "
              f"{peak_here[0] / 1024:.0f} MiB", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--side", type=int, default=8192)
    parser.add_argument("--chunk", type=int, default=1024)
    parser.add_argument("--sizes", default="256,512,1024,2048")
    parser.add_argument("--cluster-chunks", default="1024,2048")
    parser.add_argument("--memory-side", type=int, default=16384)
    parser.add_argument("--skip", default="", help="comma-separated parts to leave out")
    parser.add_argument("--baseline", help="an importable module with an earlier nlmeans.dask")
    parser.add_argument("--sigma", type=float, help="a given sigma on both sides (no estimate)")
    args = parser.parse_args()
    modules = {"nlmeans.dask": nlmeans.dask}
    if args.baseline:
        modules[args.baseline] = importlib.import_module(args.baseline)
    skip = set(filter(None, args.skip.split(",")))
    print(f"nlmeans {nlmeans.__version__}, dask {dask.__version__}, {nlmeans._nlmeans.cpu_count()} "
          f"CPUs, load {os.getloadavg()[0]:.1f}", flush=True)
    image = scene(args.side)
    if args.sigma is not None:
        SETTINGS["sigma"] = args.sigma
    expected = nlmeans.denoise(image, **SETTINGS)
    with tempfile.TemporaryDirectory() as folder:
        if "threaded" not in skip:
            threaded(image, args.chunk, args.rounds, expected, modules)
        if "cluster" not in skip:
            cluster(image, [int(s) for s in args.cluster_chunks.split(",")], args.rounds,
                    expected, folder, modules)
        if "sizes" not in skip:
            sizes(image, [int(s) for s in args.sizes.split(",")], max(3, args.rounds // 2))
        if "memory" not in skip:
            memory(args.memory_side, args.chunk, folder, modules)
    print(f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
