"""nlmeans.dask: chunked results equal nlmeans.denoise of the whole array byte for byte, on
the threaded scheduler and on a distributed cluster of worker processes."""

import subprocess
import sys

import numpy as np
import pytest

import nlmeans
from images import noisy_image

da = pytest.importorskip("dask.array")
import nlmeans.dask  # noqa: E402  (needs dask)
from dask.core import flatten, get_dependencies  # noqa: E402


def stack(frames: int, height: int, width: int, channels: int) -> np.ndarray:
    """Frames whose noise differs, so that each frame's automatic choice is its own."""
    return np.stack(
        [noisy_image(height, width, channels, noise=4 + 9 * i, seed=i) for i in range(frames)]
    )


def deep(image: np.ndarray, dtype) -> np.ndarray:
    """The image at 16 bits (every low bit used) or as floats of 0 to 1."""
    if dtype == np.uint16:
        low = np.random.default_rng(16).integers(0, 257, image.shape)
        return (image.astype(np.uint16) * 256 + low).astype(np.uint16)
    return (image / np.float32(255)).astype(np.float32)


# (what, array, chunks, frames, keywords): chunks smaller than the halo, ragged last chunks,
# channels split across chunks, several frames in one chunk and one frame over several.
CASES = [
    ("grey automatic", noisy_image(123, 157, 0), (40, 31), False, {}),
    ("grey given", noisy_image(97, 70, 0), ((7, 60, 30), (5, 50, 15)), False,
     {"sigma": 14.0, "template": 5, "search": 17}),
    ("colour automatic", noisy_image(81, 95, 3), (30, 32, 2), False, {}),
    ("rgba truncated", noisy_image(52, 61, 4), (26, 20, 4), False,
     {"sigma": 9.0, "rounding": "truncate"}),
    ("grey table", noisy_image(140, 90, 0, noise=20), (50, 40), False, {"choice": "table"}),
    ("colour measured, windows fixed", noisy_image(150, 130, 3, noise=25), (64, 70, 3), False,
     {"template": 3}),
    ("luma chroma", noisy_image(70, 66, 3), (33, 25, 3), False,
     {"colour_mode": "luma-chroma", "chroma_sigma": 20.0}),
    ("grey frames", stack(5, 48, 57, 0), (2, 20, 30), True, {}),
    ("colour frames", stack(3, 40, 33, 3), (1, 17, 33, 3), True, {"sigma": 11.0}),
    # Each frame's own measured choice, the colour mode included.
    ("colour frames automatic", stack(3, 48, 57, 3), (2, 20, 30, 3), True, {}),
    # Other sample types pass through as they are, the estimate in the image's units.
    ("uint16 automatic", deep(noisy_image(90, 77, 0), np.uint16), (40, 31), False, {}),
    ("uint16 colour given", deep(noisy_image(50, 61, 3), np.uint16), (20, 25, 3), False,
     {"sigma": 3000.0}),
    ("float32 automatic", deep(noisy_image(70, 83, 0), np.float32), (33, 40), False, {}),
    ("float32 frames", np.stack([deep(noisy_image(40, 45, 0, seed=s), np.float32) for s in (1, 2)]),
     (1, 20, 30), True, {"template": 5}),
]


def whole(array: np.ndarray, frames: bool, keywords: dict) -> np.ndarray:
    if frames:
        return np.stack([nlmeans.denoise(frame, **keywords) for frame in array])
    return nlmeans.denoise(array, **keywords)


# Where a chunk comes from: a numpy array in memory, whose chunks the tasks slice from it, or
# other tasks, whose chunks the graph holds (each task then takes its neighbours' edges).
SOURCES = {
    "in memory": lambda image, chunks: da.from_array(image, chunks=chunks),
    "computed": lambda image, chunks: da.from_array(image, chunks=chunks).map_blocks(
        np.copy, dtype=image.dtype),
}


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("what, image, chunks, frames, keywords", CASES, ids=[c[0] for c in CASES])
def test_threaded_scheduler_gives_the_whole_array_bytes(what, image, chunks, frames, keywords,
                                                        source):
    lazy = nlmeans.dask.denoise(SOURCES[source](image, chunks), frames=frames, **keywords)
    assert lazy.shape == image.shape and lazy.dtype == image.dtype
    result = lazy.compute(scheduler="threads")
    np.testing.assert_array_equal(result, whole(image, frames, keywords))


# Coarse tables of a JPEG encoder of its own: steps growing with the frequency, chroma
# coarser than luma and sampled 2 x 2.
LUMA_STEPS = tuple(4 + 3 * (k // 8 + k % 8) for k in range(64))
CHROMA_STEPS = tuple(10 + 5 * (k // 8 + k % 8) for k in range(64))
GREY_TABLES = nlmeans.JpegTables((LUMA_STEPS,), ((0, 1, 1),))
COLOUR_TABLES = nlmeans.JpegTables((LUMA_STEPS, CHROMA_STEPS),
                                   ((0, 2, 2), (1, 1, 1), (1, 1, 1)))


# (what, image, chunks, keywords): a JPEG file's tables change the automatic choice (the
# measured one and the table's) as they change the whole call's.
JPEG_CASES = [
    ("grey measured", noisy_image(90, 110, 0, noise=6), (40, 31), {"jpeg_tables": GREY_TABLES}),
    ("grey table", noisy_image(90, 110, 0, noise=6), (40, 31),
     {"jpeg_tables": GREY_TABLES, "choice": "table"}),
    ("colour", noisy_image(81, 95, 3, noise=6), (30, 32, 3), {"jpeg_tables": COLOUR_TABLES}),
]


@pytest.mark.parametrize("what, image, chunks, keywords", JPEG_CASES, ids=[c[0] for c in JPEG_CASES])
def test_jpeg_tables_give_the_whole_array_bytes(what, image, chunks, keywords):
    expected = nlmeans.denoise(image, **keywords)
    without = {k: v for k, v in keywords.items() if k != "jpeg_tables"}
    assert not np.array_equal(expected, nlmeans.denoise(image, **without))  # the tables matter
    lazy = nlmeans.denoise(da.from_array(image, chunks=chunks), **keywords)
    np.testing.assert_array_equal(lazy.compute(scheduler="threads"), expected)


# (what, array, chunks, frames): the estimate measures each chunk less a seam where another
# chunk lies and the seams from both sides; chunks narrower than two seams take their
# neighbours' pixels instead.
ESTIMATES = [
    ("grey", noisy_image(123, 157, 0), (40, 31), False),
    ("colour", noisy_image(81, 95, 3), (30, 32, 2), False),
    ("frames", stack(5, 48, 57, 0), (2, 20, 30), True),
    ("seams only", noisy_image(64, 80, 0), 16, False),  # inner chunks all seam
    ("one row of chunks", noisy_image(40, 100, 0), (40, 30), False),
    ("narrow chunks", noisy_image(50, 45, 0), ((7, 30, 13), (15, 30)), False),
    ("uint16", deep(noisy_image(60, 70, 3), np.uint16), (25, 30, 3), False),
]


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("what, image, chunks, frames", ESTIMATES, ids=[c[0] for c in ESTIMATES])
def test_estimate_is_the_whole_array_estimate(what, image, chunks, frames, source):
    estimate = nlmeans.dask.estimate_noise(SOURCES[source](image, chunks), frames=frames)
    if frames:
        np.testing.assert_array_equal(estimate, [nlmeans.estimate_noise(f) for f in image])
    else:
        assert estimate == nlmeans.estimate_noise(image)


# (temporal, chunks, dtype, keywords, from a file): a file's chunks of whole frames read their
# neighbouring frames themselves, any number of chunks away.
TEMPORAL_CASES = [
    (1, (1, 20, 30), np.uint8, {}, False),                      # one frame a chunk, split frames
    (2, (3, 48, 57), np.uint8, {"sigma": 12.0, "template": 3}, False),
    (3, ((1, 5, 1), 48, 57), np.uint8, {"rounding": "truncate"}, False),  # shorter than the radius
    (1, (2, 20, 30), np.uint16, {}, False),                     # other sample types as they are
    (2, (3, 48, 57), np.float32, {"template": 3}, False),
    (3, ((1, 5, 1), 48, 57), np.uint8, {}, True),
    (2, (2, 20, 30), np.uint16, {"sigma": 900.0}, True),          # split frames: Dask's overlap
]


@pytest.mark.parametrize("temporal, chunks, dtype, keywords, from_file", TEMPORAL_CASES)
def test_temporal_gives_the_sequence_bytes(mapped, temporal, chunks, dtype, keywords, from_file):
    frames = stack(7, 48, 57, 0)
    frames = frames if dtype == np.uint8 else deep(frames, dtype)
    source = da.from_array(mapped(frames) if from_file else frames, chunks=chunks)
    lazy = nlmeans.dask.denoise(source, frames=True, temporal=temporal, **keywords)
    if from_file and all(len(c) == 1 for c in source.chunks[1:]):
        assert reads_alone(lazy)
    np.testing.assert_array_equal(lazy.compute(scheduler="threads"),
                                  nlmeans.denoise_sequence(frames, temporal, **keywords))


def test_halo_is_what_the_windows_read():
    # Half the search window plus half the template, plus one: the reference patch of the
    # library's geometry sits one pixel past the search window's centre.
    assert nlmeans.dask.halo(10.0, 5, 17) == 11
    assert nlmeans.dask.halo(10.0, 7, 21) == 14
    assert nlmeans.dask.halo(None, 3, 5, estimate=4.0) == 4
    with pytest.raises(ValueError):
        nlmeans.dask.halo(None, 5, 17)  # an automatic sigma needs the estimate


@pytest.mark.parametrize(
    "array, frames, error",
    [
        (noisy_image(20, 20, 0), False, TypeError),  # numpy, not dask
        (np.zeros((20, 20), np.int16), False, TypeError),
        (np.zeros((20, 20), np.float64), False, TypeError),  # no conversion of a lazy array
        (np.zeros((20, 20, 5), np.uint8), False, ValueError),
        (np.zeros((20, 20), np.uint8), True, ValueError),  # frames need (N, H, W)
        (np.zeros((0, 20), np.uint8), False, ValueError),
    ],
)
def test_refused_arrays(array, frames, error):
    argument = array if error is TypeError and array.dtype == np.uint8 else da.from_array(array)
    with pytest.raises(error):
        nlmeans.dask.denoise(argument, frames=frames)


def test_refused_keywords_before_any_work():
    array = da.from_array(noisy_image(30, 30, 0), chunks=10)
    with pytest.raises(ValueError, match="^nlmeans.dask.denoise: sigma=-2.0 is negative"):
        nlmeans.dask.denoise(array, sigma=-2.0)
    with pytest.raises(ValueError, match="^nlmeans.dask.denoise: colour_mode must be"):
        nlmeans.dask.denoise(array, colour_mode="rgb")
    with pytest.raises(TypeError, match="^nlmeans.dask.halo: sigma must be a number"):
        nlmeans.dask.halo("5")
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array, rounding="up")
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array, sigma=5.0, template=4).compute()
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array, temporal=1)  # needs frames
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array[None], frames=True, temporal=1, colour_mode="luma-chroma")
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array[None], frames=True, temporal=1, jpeg_tables=GREY_TABLES)
    with pytest.raises(TypeError):
        nlmeans.dask.denoise(array, jpeg_tables=((1,) * 64,))  # not a JpegTables


@pytest.fixture
def mapped(tmp_path):
    """Opens an image as a memory-mapped .npy file, which Dask reads a chunk at a time, as it
    reads a store."""
    def mapped_image(image: np.ndarray) -> np.ndarray:
        path = tmp_path / "image.npy"
        np.save(path, image)
        return np.load(path, mmap_mode="r")
    return mapped_image


# (image, chunks, frames, keywords): the estimate's pass and the filter's, chunks narrower than
# the halo, colour, frames, 16 bits.
READ_CASES = [
    (noisy_image(123, 157, 0), (40, 31), False, {}),
    (noisy_image(60, 50, 0), (7, 20), False, {"sigma": 10.0}),
    (noisy_image(60, 50, 3), (25, 20, 3), False, {}),
    (stack(3, 40, 45, 0), (2, 20, 30), True, {}),
    (deep(noisy_image(50, 61, 3), np.uint16), (20, 25, 3), False, {}),
]


def reads_alone(lazy) -> bool:
    """Whether every output task reads its pixels from the source itself: it depends on no
    task but the source object's."""
    graph = dict(lazy.__dask_graph__())
    sources = {k for k in graph if not get_dependencies(graph, k)}
    return all(get_dependencies(graph, k) <= sources for k in flatten(lazy.__dask_keys__()))


def chunk_keys(lazy, source) -> list:
    graph = dict(lazy.__dask_graph__().cull(set(flatten(lazy.__dask_keys__()))))
    return [k for k in graph if isinstance(k, tuple) and k[0] == source.name]


@pytest.mark.parametrize("image, chunks, frames, keywords", READ_CASES,
                         ids=["automatic", "narrow", "colour", "frames", "uint16"])
def test_chunks_read_from_a_source_are_read_by_the_tasks(mapped, image, chunks, frames, keywords):
    source = da.from_array(mapped(image), chunks=chunks)
    lazy = nlmeans.dask.denoise(source, frames=frames, **keywords)
    # No task keeps a whole chunk in memory for others: each task that needs it reads it, and
    # a task of the filter reads its region and halo itself, so no pixels pass between tasks.
    assert chunk_keys(lazy, source) == []
    assert reads_alone(lazy)
    np.testing.assert_array_equal(lazy.compute(scheduler="threads"),
                                  whole(image, frames, keywords))
    # A chunk computed by other tasks is taken from them.
    computed = source + 0
    assert chunk_keys(nlmeans.dask.denoise(computed, frames=frames, **keywords), computed) != []


# (what, image, chunks, frames, keywords): a numpy array's chunks are views of it, of any
# layout; the tasks read their regions and halos as views of the whole array.
MEMORY_CASES = [
    ("reversed rows, offset columns", noisy_image(90, 117, 0)[::-1, 7:], (30, 41), False, {}),
    ("columns first in memory", np.asfortranarray(noisy_image(60, 70, 3)), (25, 30, 3), False,
     {"sigma": 10.0}),
    ("narrower than the halo", noisy_image(60, 50, 0), (7, 20), False, {"sigma": 10.0}),
    ("frames", stack(3, 40, 45, 0), (2, 20, 30), True, {}),
]


@pytest.mark.parametrize("what, image, chunks, frames, keywords", MEMORY_CASES,
                         ids=[c[0] for c in MEMORY_CASES])
def test_chunks_of_an_array_in_memory_are_sliced_by_the_tasks(what, image, chunks, frames,
                                                              keywords):
    source = da.from_array(image, chunks=chunks)
    lazy = nlmeans.dask.denoise(source, frames=frames, **keywords)
    assert chunk_keys(lazy, source) == []
    assert reads_alone(lazy)
    np.testing.assert_array_equal(lazy.compute(scheduler="threads"),
                                  whole(image, frames, keywords))


def test_chunks_in_memory_that_are_not_one_array_are_taken_as_they_are():
    # Each chunk its own copy: no chunk's buffer holds its neighbours, so none is read past
    # its own pixels.
    image = noisy_image(60, 70, 0)
    source = da.from_array(image, chunks=(30, 35))
    graph = {(source.name + "-copies",) + k[1:]: np.array(v)
             for k, v in dict(source.__dask_graph__()).items()}
    copies = da.Array(graph, source.name + "-copies", source.chunks, dtype=image.dtype)
    lazy = nlmeans.dask.denoise(copies, sigma=10.0)
    assert chunk_keys(lazy, copies) != []
    np.testing.assert_array_equal(lazy.compute(scheduler="threads"),
                                  nlmeans.denoise(image, sigma=10.0))


def test_core_package_does_not_import_dask():
    code = "import sys, nlmeans; nlmeans.denoise; sys.exit('dask' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", code]).returncode == 0


def test_threaded_scheduler_does_not_import_distributed():
    code = ("import sys, numpy, dask.array as da, nlmeans.dask\n"
            "image = da.from_array(numpy.zeros((40, 50), numpy.uint8), chunks=20)\n"
            "nlmeans.dask.denoise(image).compute(scheduler='threads')\n"
            "sys.exit('distributed' in sys.modules)")
    assert subprocess.run([sys.executable, "-c", code]).returncode == 0


@pytest.fixture(scope="module")
def cluster_client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.mark.parametrize("what, image, chunks, frames, keywords",
                         [CASES[0], CASES[2], CASES[7]], ids=["grey", "colour", "frames"])
def test_local_cluster_gives_the_whole_array_bytes(cluster_client, what, image, chunks, frames,
                                                   keywords):
    assert len(cluster_client.scheduler_info()["workers"]) == 2
    source = da.from_array(image, chunks=chunks)
    lazy = nlmeans.dask.denoise(source, frames=frames, **keywords)
    # The workers are sent the chunks, not each the whole array.
    assert chunk_keys(lazy, source) != []
    result = cluster_client.compute(lazy).result()
    np.testing.assert_array_equal(result, whole(image, frames, keywords))


# (image, chunks, keywords, expected): the workers read each region and halo from the file,
# frames with their neighbouring frames too.
CLUSTER_READS = [
    (noisy_image(90, 110, 0), (30, 40), {}, lambda image: nlmeans.denoise(image)),
    (stack(5, 40, 45, 0), (2, 40, 45), {"frames": True, "temporal": 2},
     lambda frames: nlmeans.denoise_sequence(frames, 2)),
]


@pytest.mark.parametrize("image, chunks, keywords, expected", CLUSTER_READS,
                         ids=["grey", "temporal"])
def test_local_cluster_reads_chunks_from_a_source(cluster_client, mapped, image, chunks, keywords,
                                                  expected):
    lazy = nlmeans.dask.denoise(da.from_array(mapped(image), chunks=chunks), **keywords)
    np.testing.assert_array_equal(cluster_client.compute(lazy).result(), expected(image))


def test_worker_processes_share_their_host_cpus(cluster_client):
    # Two workers of two threads on this host: each worker's chunks draw from half the CPUs.
    hosts = nlmeans.dask._host_threads()
    assert list(hosts.values()) == [4]
    shares = cluster_client.run(nlmeans.dask._cpu_share, hosts)
    assert list(shares.values()) == [max(1, round(nlmeans._nlmeans.cpu_count() / 2))] * 2
