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
SIZE, CHANNELS, OUT_OF_MEMORY = 2, 3, 12


def message_of(status):
    return re.escape(_nlmeans.status_message(status))


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int64, np.uint32, np.float16, bool])
def test_other_dtypes_are_refused_not_converted(dtype):
    image = IMAGE.astype(dtype)
    name = np.dtype(dtype).name
    for call in (lambda: nlmeans.denoise(image), lambda: nlmeans.estimate_noise(image)):
        with pytest.raises(TypeError, match=f"dtype {name}; uint8, uint16 or float32"):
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


# Refused options in Python's words: keyword=value, and None (not 0 or a negative number)
# for the automatic choice.
OPTIONS = [
    (dict(template=4), "template=4 must be odd, 1 ... 51, or None to choose it"),
    (dict(template=53), "template=53 must be odd, 1 ... 51, or None to choose it"),
    (dict(template=-3), "template=-3 must be odd, 1 ... 51, or None to choose it"),
    (dict(search=1), "search=1 must be odd, 3 ... 101, or None to choose it"),
    (dict(search=20), "search=20 must be odd, 3 ... 101, or None to choose it"),
    (dict(search=103), "search=103 must be odd, 3 ... 101, or None to choose it"),
    (dict(template=9, search=5), "template=9 is larger than search=5"),
    (dict(threads=-1), "threads=-1 must be 1 ... 1024, or None for every CPU"),
    (dict(threads=1025), "threads=1025 must be 1 ... 1024, or None for every CPU"),
    (dict(sigma=math.nan), "sigma=nan is not a finite number; give one >= 0, or None to estimate it"),
    (dict(sigma=math.inf), "sigma=inf is not a finite number; give one >= 0, or None to estimate it"),
    (dict(jpeg_quality=101), "jpeg_quality=101 must be 1 ... 100, or None for an image that is not from a JPEG file"),
    (dict(jpeg_quality=-1), "jpeg_quality=-1 must be 1 ... 100, or None for an image that is not from a JPEG file"),
]


@pytest.mark.parametrize("options, message", OPTIONS, ids=[str(o) for o, _ in OPTIONS])
def test_refused_options_speak_python_and_write_nothing(options, message):
    out = np.full(IMAGE.shape, 99, np.uint8)
    with pytest.raises(ValueError, match=f"^nlmeans.denoise: {re.escape(message)}$"):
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


@pytest.mark.parametrize("options, message", [
    (dict(colour_mode="rgb"), "colour_mode must be 'auto', 'joint' or 'luma-chroma', not 'rgb'"),
    (dict(colour_mode=None), "colour_mode must be 'auto', 'joint' or 'luma-chroma', not None"),
    (dict(chroma_sigma=-1), "chroma_sigma=-1.0 must be a finite number >= 0, or None to follow sigma"),
    (dict(chroma_sigma=math.nan), "chroma_sigma=nan must be a finite number >= 0, or None to follow sigma"),
    (dict(colour_mode="joint", chroma_sigma=20), "chroma_sigma is for colour_mode='luma-chroma'"),
])
def test_refused_colour_options_write_nothing(options, message):
    out = np.full(IMAGE.shape, 99, np.uint8)
    with pytest.raises(ValueError, match=f"^nlmeans.denoise: {re.escape(message)}$"):
        nlmeans.denoise(IMAGE, out=out, **options)
    assert np.all(out == 99)


@pytest.mark.parametrize("options", [dict(template=3.0), dict(threads="2"), dict(progress=5),
                                     dict(sigma="auto"), dict(sigma=True), dict(chroma_sigma="30"),
                                     dict(chroma_sigma=True)])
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
    with pytest.raises(ValueError, match="threads=-1 must be 1 ... 1024, or None"):
        nlmeans.estimate_noise(IMAGE, threads=-1)
    for channels in (0, 5):
        with pytest.raises(ValueError, match=message_of(CHANNELS)):
            nlmeans.default_windows(10, channels)
    with pytest.raises(ValueError, match="sigma=nan is not a finite number"):
        nlmeans.default_windows(math.nan, 3)


def test_channels_first_arrays_are_named_with_channel_axis():
    channels_first = np.ascontiguousarray(np.moveaxis(IMAGE, -1, 0))
    for call in (nlmeans.denoise, nlmeans.estimate_noise):
        with pytest.raises(ValueError, match=r"shape \(3, 12, 14\).*pass channel_axis=0"):
            call(channels_first)


@pytest.mark.parametrize("image, channel_axis, message", [
    (IMAGE, None, r"shape \(12, 14, 3\); channel_axis=None is for grey \(H, W\) images"),
    (IMAGE, 3, r"channel_axis=3 is not an axis of image's shape \(12, 14, 3\)"),
    (IMAGE, -4, r"channel_axis=-4 is not an axis"),
])
def test_unfit_channel_axis_is_refused(image, channel_axis, message):
    with pytest.raises(ValueError, match=message):
        nlmeans.denoise(image, channel_axis=channel_axis)


def test_lazy_arrays_are_routed_or_refused_never_computed_whole():
    dask_array = pytest.importorskip("dask.array")
    computed = []

    def chunk(block):
        computed.append(block.shape)
        return block

    lazy = dask_array.from_array(IMAGE, chunks=(6, 7, 3)).map_blocks(chunk, meta=IMAGE[:0])
    computed.clear()  # dask may try the function on an empty block while building the graph
    # A dask array goes to nlmeans.dask: a lazy result with the bytes of the whole-array call.
    result = nlmeans.denoise(lazy, sigma=10)
    assert isinstance(result, dask_array.Array) and computed == []
    assert np.array_equal(result.compute(), nlmeans.denoise(IMAGE, sigma=10))
    first = dask_array.moveaxis(lazy, -1, 0)
    assert np.array_equal(nlmeans.denoise(first, sigma=10, channel_axis=0).compute(),
                          np.moveaxis(nlmeans.denoise(IMAGE, sigma=10), -1, 0))
    assert nlmeans.estimate_noise(lazy) == nlmeans.estimate_noise(IMAGE)
    for keywords in ({}, {"choice": "table", "colour_mode": "luma-chroma", "chroma_sigma": 9.0}):
        assert np.array_equal(nlmeans.denoise(lazy, **keywords).compute(),
                              nlmeans.denoise(IMAGE, **keywords))
    computed.clear()
    with pytest.raises(TypeError, match="out, progress cannot be used with a lazy dask array"):
        nlmeans.denoise(lazy, out=np.empty_like(IMAGE), progress=print)
    assert computed == []

    class OtherLazy:  # the protocol without being a dask array (as xarray's arrays)
        def __dask_graph__(self):
            return {"x": 1}

        def __array__(self, dtype=None):
            computed.append("whole")
            return IMAGE

    for call in (nlmeans.denoise, nlmeans.estimate_noise):
        with pytest.raises(TypeError, match=r"image is a lazy .* numpy.asarray\(image\)"):
            call(OtherLazy())
    assert computed == []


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


def _jpeg_header(frame_components, tables=(0,), sof=0xC0, app=b""):
    """SOI, quantisation tables of step 1 in the given slots, a frame of components (id,
    sampling, table), SOS: enough header for read_jpeg_tables."""
    def segment(marker, body):
        return bytes([0xFF, marker, (len(body) + 2) >> 8, (len(body) + 2) & 255]) + body
    out = b"\xff\xd8" + app
    for slot in tables:
        out += segment(0xDB, bytes([slot]) + bytes(range(1, 65)))
    frame = bytes([8, 0, 8, 0, 8, len(frame_components)])
    for ident, sampling, slot in frame_components:
        frame += bytes([ident, sampling, slot])
    return out + segment(sof, frame) + segment(0xDA, bytes([0])) + b"\xff\xd9"


YCC = [(1, 0x22, 0), (2, 0x11, 1), (3, 0x11, 1)]


def test_jpeg_headers_read_or_refused():
    read = nlmeans.read_jpeg_tables(_jpeg_header(YCC, tables=(0, 1)))
    assert read.components == ((0, 2, 2), (1, 1, 1), (1, 1, 1))
    assert read.tables[0][:3] == (1, 2, 6)  # zigzag positions 0, 1, 5 hold row 0's first three
    adobe_rgb = b"\xff\xee\x00\x0eAdobe\x00\x64\x00\x00\x00\x00\x00"
    jfif = b"\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    rgb_ids = [(82, 0x11, 0), (71, 0x11, 0), (66, 0x11, 0)]
    # Read as libjpeg decodes them: one component is grey whatever Adobe's marker says (as
    # Photoshop writes grey files); a JFIF marker makes three components YCbCr.
    for data, components in [
        (_jpeg_header([(1, 0x11, 0)], app=adobe_rgb), ((0, 1, 1),)),
        (_jpeg_header(YCC, tables=(0, 1), app=jfif + adobe_rgb), read.components),
        (_jpeg_header(rgb_ids, app=jfif), ((0, 1, 1),) * 3),
    ]:
        assert nlmeans.read_jpeg_tables(data).components == components
    refused = [
        (b"\x89PNG\r\n\x1a\n", "not a JPEG file"),
        (_jpeg_header(YCC, tables=(0, 1))[:30], "breaks off"),
        (_jpeg_header([(1, 0x11, 0)] * 4), "4 components"),
        (_jpeg_header(rgb_ids), "coded as RGB"),
        (_jpeg_header(YCC, tables=(0, 1), app=adobe_rgb), "coded as RGB"),
        (_jpeg_header(YCC, tables=(0,)), "uses table 1, which the header lacks"),
    ]
    for data, message in refused:
        with pytest.raises(ValueError, match=message):
            nlmeans.read_jpeg_tables(data)


def test_jpeg_tables_of_the_wrong_kind_or_out_of_range():
    grey = noisy_image(12, 14, 0)
    with pytest.raises(TypeError, match="JpegTables"):
        nlmeans.denoise(grey, jpeg_tables={0: [1] * 64})
    zero = nlmeans.JpegTables(((0,) * 64,), ((0, 1, 1),))
    big = nlmeans.JpegTables(((70000,) * 64,), ((0, 1, 1),))
    out = np.zeros_like(grey)
    with pytest.raises(ValueError, match=message_of(24)):  # NLMEANS_ERROR_JPEG_TABLES
        nlmeans.denoise(grey, jpeg_tables=zero, out=out)
    assert not out.any()
    with pytest.raises(ValueError, match="0 ... 65535"):
        nlmeans.denoise(grey, jpeg_tables=big)


_SHORT_TABLE = nlmeans.JpegTables(((1,) * 63,), ((0, 1, 1),))
_FIVE_TABLES = nlmeans.JpegTables(((1,) * 64,) * 5, ((0, 1, 1),))


@pytest.mark.parametrize("function, tables, error, message", [
    ("denoise", {0: [1] * 64}, TypeError, "jpeg_tables must be a JpegTables"),
    ("dask.denoise", {0: [1] * 64}, TypeError, "jpeg_tables must be a JpegTables"),
    ("dask.halo", {0: [1] * 64}, TypeError, "jpeg_tables must be a JpegTables"),
    ("denoise", _SHORT_TABLE, ValueError, "each JPEG table has 64 steps"),
    ("dask.denoise", _SHORT_TABLE, ValueError, "each JPEG table has 64 steps"),
    ("dask.halo", _FIVE_TABLES, ValueError, "jpeg_tables must hold 1 to 4 tables"),
])
def test_malformed_jpeg_tables_are_refused_in_the_callers_name(function, tables, error, message):
    import dask.array as da
    import nlmeans.dask

    grey = noisy_image(40, 44, 0)
    calls = {
        "denoise": lambda: nlmeans.denoise(grey, sigma=5, jpeg_tables=tables),
        "dask.denoise": lambda: nlmeans.dask.denoise(da.from_array(grey, chunks=20), sigma=5,
                                                     jpeg_tables=tables),
        "dask.halo": lambda: nlmeans.dask.halo(5, jpeg_tables=tables),
    }
    with pytest.raises(error, match=re.escape(f"nlmeans.{function}: {message}")):
        calls[function]()
