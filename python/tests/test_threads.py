"""Calls from several Python threads at once, and worker thread counts: the bytes are those
of one call alone on one thread."""

import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import nlmeans
from images import noisy_image

JOBS = [
    (noisy_image(90, 120, 3, seed=1), dict(sigma=10, template=3, search=21)),
    (noisy_image(70, 150, 0, seed=2), dict(sigma=25)),
    (noisy_image(101, 77, 4, seed=3), dict(template=5, search=11)),
    (noisy_image(64, 64, 2, seed=4), dict(sigma=40, template=7, search=15)),
    (noisy_image(120, 90, 1, noise=30, seed=5), dict()),
]


def test_concurrent_calls_each_get_their_own_bytes():
    alone = [nlmeans.denoise(image, threads=1, **options) for image, options in JOBS]
    tasks = [(i, threads) for threads in (1, 2, 3) for i in range(len(JOBS))]
    with ThreadPoolExecutor(max_workers=len(tasks)) as pool:
        futures = [(i, pool.submit(nlmeans.denoise, JOBS[i][0], threads=threads, **JOBS[i][1]))
                   for i, threads in tasks]
        for i, future in futures:
            assert np.array_equal(future.result(), alone[i]), f"job {i}"


@pytest.mark.parametrize("threads", [2, 5, 16])
def test_the_thread_count_does_not_change_the_bytes(threads):
    image, options = JOBS[0]
    one, _ = nlmeans.denoise(image, threads=1, return_info=True, **options)
    many, info = nlmeans.denoise(image, threads=threads, return_info=True, **options)
    assert np.array_equal(one, many)
    assert 1 <= info.threads <= threads


def test_concurrent_calls_into_one_shared_out_array_write_their_own_windows():
    canvas = np.zeros((90, 2 * 120, 3), np.uint8)
    left, right = noisy_image(90, 120, 3, seed=6), noisy_image(90, 120, 3, seed=7)
    with ThreadPoolExecutor(max_workers=2) as pool:
        jobs = [pool.submit(nlmeans.denoise, left, sigma=12, out=canvas[:, :120]),
                pool.submit(nlmeans.denoise, right, sigma=12, out=canvas[:, 120:])]
        for job in jobs:
            job.result()
    assert np.array_equal(canvas[:, :120], nlmeans.denoise(left, sigma=12))
    assert np.array_equal(canvas[:, 120:], nlmeans.denoise(right, sigma=12))


def test_other_python_threads_run_while_the_library_works():
    # With an hour-long switch interval the interpreter never takes the GIL from a thread
    # by time, so the main thread can run during the call only if the binding let go of it.
    image = np.ascontiguousarray(np.tile(noisy_image(250, 250, 3), (8, 8, 1)))
    started, stop = threading.Event(), threading.Event()
    outcome = []

    def progress(done, total):
        started.set()
        if stop.is_set():
            raise Stop()

    def work():
        try:
            nlmeans.denoise(image, sigma=10, template=7, search=31, threads=2, progress=progress)
            outcome.append("finished")
        except Stop:
            outcome.append("stopped")

    interval = sys.getswitchinterval()
    sys.setswitchinterval(3600)
    worker = threading.Thread(target=work)
    try:
        worker.start()
        started.wait()
        running = not outcome
        stop.set()
    finally:
        sys.setswitchinterval(interval)
        worker.join()
    assert running and outcome == ["stopped"]


class Stop(Exception):
    pass
