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


def stack(frames: int, height: int, width: int, channels: int) -> np.ndarray:
    """Frames whose noise differs, so that each frame's automatic choice is its own."""
    return np.stack(
        [noisy_image(height, width, channels, noise=4 + 9 * i, seed=i) for i in range(frames)]
    )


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
]


def whole(array: np.ndarray, frames: bool, keywords: dict) -> np.ndarray:
    if frames:
        return np.stack([nlmeans.denoise(frame, **keywords) for frame in array])
    return nlmeans.denoise(array, **keywords)


@pytest.mark.parametrize("what, image, chunks, frames, keywords", CASES, ids=[c[0] for c in CASES])
def test_threaded_scheduler_gives_the_whole_array_bytes(what, image, chunks, frames, keywords):
    lazy = nlmeans.dask.denoise(da.from_array(image, chunks=chunks), frames=frames, **keywords)
    assert lazy.shape == image.shape and lazy.dtype == np.uint8
    result = lazy.compute(scheduler="threads")
    np.testing.assert_array_equal(result, whole(image, frames, keywords))


@pytest.mark.parametrize("what, image, chunks, frames, keywords", CASES[:1] + CASES[2:3] + CASES[7:8],
                         ids=["grey", "colour", "frames"])
def test_estimate_is_the_whole_array_estimate(what, image, chunks, frames, keywords):
    estimate = nlmeans.dask.estimate_noise(da.from_array(image, chunks=chunks), frames=frames)
    if frames:
        np.testing.assert_array_equal(estimate, [nlmeans.estimate_noise(f) for f in image])
    else:
        assert estimate == nlmeans.estimate_noise(image)


@pytest.mark.parametrize("temporal, chunks, keywords", [
    (1, (1, 20, 30), {}),                               # one frame a chunk, split frames
    (2, (3, 48, 57), {"sigma": 12.0, "template": 3}),
    (3, ((1, 5, 1), 48, 57), {"rounding": "truncate"}),  # chunks shorter than the radius
])
def test_temporal_gives_the_sequence_bytes(temporal, chunks, keywords):
    frames = stack(7, 48, 57, 0)
    lazy = nlmeans.dask.denoise(da.from_array(frames, chunks=chunks), frames=True,
                                temporal=temporal, **keywords)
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
        (np.zeros((20, 20), np.uint16), False, TypeError),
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
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array, sigma=-2.0)
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array, rounding="up")
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array, sigma=5.0, template=4).compute()
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array, temporal=1)  # needs frames
    with pytest.raises(ValueError):
        nlmeans.dask.denoise(array[None], frames=True, temporal=1, colour_mode="luma-chroma")


def test_core_package_does_not_import_dask():
    code = "import sys, nlmeans; nlmeans.denoise; sys.exit('dask' in sys.modules)"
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
    lazy = nlmeans.dask.denoise(da.from_array(image, chunks=chunks), frames=frames, **keywords)
    result = cluster_client.compute(lazy).result()
    np.testing.assert_array_equal(result, whole(image, frames, keywords))
