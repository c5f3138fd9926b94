"""Progress reports, stopping from the progress callable, and Ctrl-C during a long call."""

import signal
import threading
import time

import numpy as np
import pytest

import nlmeans
from images import noisy_image


def test_progress_runs_from_zero_to_every_row():
    image = noisy_image(200, 150, 3)
    calls = []
    nlmeans.denoise(image, sigma=10, threads=2, progress=lambda done, total: calls.append((done, total)))
    assert calls[0] == (0, 200) and calls[-1] == (200, 200)
    assert all(total == 200 for _, total in calls)
    assert all(a[0] <= b[0] for a, b in zip(calls, calls[1:]))


class Stop(Exception):
    pass


@pytest.mark.parametrize("error", [Stop("enough"), KeyboardInterrupt()])
def test_an_exception_in_progress_stops_the_call_and_propagates(error):
    image = noisy_image(400, 300, 3)
    calls = []

    def progress(done, total):
        calls.append(done)
        if len(calls) == 2:
            raise error

    with pytest.raises(type(error)):
        nlmeans.denoise(image, sigma=10, template=5, search=21, threads=2, progress=progress)
    assert len(calls) == 2 and calls[-1] < image.shape[0]


# Long calls, each on a frame of three (a tile of the whole image) that outlasts the timer:
# nlmeans.denoise, and the calls behind nlmeans.denoise_sequence and nlmeans.dask's chunks.
_LONG_CALLS = {
    "nlmeans.denoise": lambda frames, out: nlmeans.denoise(
        frames[1], sigma=10, template=7, search=31, threads=2, out=out),
    "denoise_sequence's frame call": lambda frames, out: nlmeans._nlmeans.denoise_frame(
        list(frames), 1, out, 10.0, 7, 31, 2, 0),
    "a dask chunk": lambda frames, out: nlmeans._nlmeans.denoise_tile(
        frames[1], out, out.shape[1], out.shape[0], 0, 0, 10.0, 7, 31, 2, 0, 0, 0, 0, 0.0, -1.0),
}


@pytest.mark.parametrize("call", list(_LONG_CALLS))
def test_sigint_during_a_long_call_raises_keyboard_interrupt_and_stops_it(call):
    # No progress callable: the interrupt must be seen by the bridge's own signal check, on the
    # thread that sees Ctrl-C (the caller's, or the synchronous scheduler's).
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach only the main thread")
    frame = np.ascontiguousarray(np.tile(noisy_image(250, 250, 3), (8, 8, 1)))
    frames = np.stack([frame, frame, frame])
    out = np.zeros_like(frame)
    timer = threading.Timer(0.3, signal.raise_signal, (signal.SIGINT,))
    timer.start()
    try:
        _LONG_CALLS[call](frames, out)
    except KeyboardInterrupt:
        # Bands are taken from the top: the last rows were never reached.
        assert not out[-8:].any()
        return
    finally:
        timer.join()
    try:
        time.sleep(1)  # the interrupt is still due: take it here, not in a later test
    except KeyboardInterrupt:
        pass
    pytest.fail("the call ended before the signal; make the frame larger")
