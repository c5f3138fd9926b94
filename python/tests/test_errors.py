"""Refusals: the exception type a Python user expects, the library's message, and nothing
written to `out`."""

import math
import re
import subprocess
import sys

import numpy as np
import pytest

import nlmeans
from nlmeans import _nlmeans
from images import noisy_image

IMAGE = noisy_image(12, 14, 3)

# Codes of nlmeans_image.h, to check that each refusal carries the library's own message.
SIZE, SIGMA, TEMPLATE_SIZE, SEARCH_SIZE, WINDOW_ORDER, THREADS, CHANNELS = 2, 7, 8, 9, 10, 11, 3
OUT_OF_MEMORY, JPEG_QUALITY = 12, 15


def message_of(status):
    return re.escape(_nlmeans.status_message(status))


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.uint16, np.int8, np.int64, bool])
def test_other_dtypes_are_refused_not_converted(dtype):
    image = IMAGE.astype(dtype)
    name = np.dtype(dtype).name
    for call in (lambda: nlmeans.denoise(image), lambda: nlmeans.estimate_noise(image)):
        with pytest.raises(TypeError, match=f"dtype {name}; uint8 is needed"):
            call()


@pytest.mark.parametrize("shape", [(5,), (4, 5, 5), (4, 5, 0), (2, 3, 4, 1), ()])
def test_shapes_other_than_an_image_are_refused(shape):
    with pytest.raises(ValueError, match=r"\(H, W\) or \(H, W, C\)"):
        nlmeans.denoise(np.zeros(shape, np.uint8))
    with pytest.raises(ValueError, match=r"\(H, W\) or \(H, W, C\)"):
        nlmeans.estimate_noise(np.zeros(shape, np.uint8))


@pytest.mark.parametrize("shape", [(0, 5), (5, 0, 3), (0, 0)])
def test_empty_images_are_refused_by_the_library(shape):
    with pytest.raises(ValueError, match=message_of(SIZE)):
        nlmeans.denoise(np.zeros(shape, np.uint8))


OPTIONS = [
    (dict(template=4), TEMPLATE_SIZE),
    (dict(template=53), TEMPLATE_SIZE),
    (dict(template=-3), TEMPLATE_SIZE),
    (dict(search=1), SEARCH_SIZE),
    (dict(search=20), SEARCH_SIZE),
    (dict(search=103), SEARCH_SIZE),
    (dict(template=9, search=5), WINDOW_ORDER),
    (dict(threads=-1), THREADS),
    (dict(threads=1025), THREADS),
    (dict(sigma=math.nan), SIGMA),
    (dict(sigma=math.inf), SIGMA),
    (dict(jpeg_quality=101), JPEG_QUALITY),
    (dict(jpeg_quality=-1), JPEG_QUALITY),
]


@pytest.mark.parametrize("options, status", OPTIONS, ids=[str(o) for o, _ in OPTIONS])
def test_refused_options_raise_the_library_message_and_write_nothing(options, status):
    out = np.full(IMAGE.shape, 99, np.uint8)
    with pytest.raises(ValueError, match=f"^nlmeans.denoise: {message_of(status)}$"):
        nlmeans.denoise(IMAGE, out=out, **options)
    assert np.all(out == 99)


@pytest.mark.parametrize("options", [dict(sigma=-1), dict(sigma=-0.5), dict(template=2**40),
                                     dict(threads=-(2**31) - 1)])
def test_options_outside_what_the_library_takes_are_refused(options):
    with pytest.raises(ValueError):
        nlmeans.denoise(IMAGE, **options)


@pytest.mark.parametrize("options", [dict(rounding="round"), dict(rounding=1),
                                     dict(rounding="Nearest")])
def test_unknown_roundings_are_refused(options):
    out = np.full(IMAGE.shape, 99, np.uint8)
    with pytest.raises(ValueError, match="rounding must be 'nearest' or 'truncate'"):
        nlmeans.denoise(IMAGE, out=out, **options)
    assert np.all(out == 99)


@pytest.mark.parametrize("options", [dict(template=3.0), dict(threads="2"), dict(progress=5),
                                     dict(sigma="auto")])
def test_options_of_the_wrong_type(options):
    with pytest.raises(TypeError):
        nlmeans.denoise(IMAGE, **options)


@pytest.mark.parametrize("out, error, message", [
    (np.zeros(IMAGE.shape, np.float32), TypeError, "out has dtype float32"),
    (np.zeros((12, 14, 4), np.uint8), ValueError, "out has shape"),
    (np.zeros((14, 12, 3), np.uint8), ValueError, "out has shape"),
    (np.zeros((12, 14), np.uint8), ValueError, "out has shape"),
    ([[0] * 14] * 12, TypeError, "out must be a numpy array"),
])
def test_unfit_out_is_refused(out, error, message):
    with pytest.raises(error, match=message):
        nlmeans.denoise(IMAGE, out=out)


def test_read_only_out_is_refused():
    out = np.zeros(IMAGE.shape, np.uint8)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        nlmeans.denoise(IMAGE, out=out)


def test_estimate_noise_and_default_windows_refusals():
    with pytest.raises(ValueError, match=message_of(THREADS)):
        nlmeans.estimate_noise(IMAGE, threads=-1)
    for channels in (0, 5):
        with pytest.raises(ValueError, match=message_of(CHANNELS)):
            nlmeans.default_windows(10, channels)
    with pytest.raises(ValueError, match=message_of(SIGMA)):
        nlmeans.default_windows(math.nan, 3)


MEMORY_LIMITED = """
import resource, sys
import numpy as np
import nlmeans
image = np.full((40, 400000, 3), 128, np.uint8)
out = np.empty_like(image)
with open("/proc/self/status") as status:
    used = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (used + (16 << 20), resource.RLIM_INFINITY))
try:
    nlmeans.denoise(image, out=out, sigma=10, threads=1)
except MemoryError as error:
    print(error)
    sys.exit(0)
sys.exit(1)
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs RLIMIT_AS and /proc")
def test_allocation_failure_is_a_memory_error():
    # A process whose address space leaves no room for the bordered rows of a band of
    # a very wide image.
    run = subprocess.run([sys.executable, "-c", MEMORY_LIMITED], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.strip() == f"nlmeans.denoise: {_nlmeans.status_message(OUT_OF_MEMORY)}"
