"""nlmeans.denoise_sequence: the command's --temporal bytes on the same frames (a mono y4m
stream, 8 and 16 bits), float frames as their levels, one frame alone equal to denoise, colour
and alpha sequences, the refused calls."""

import os
import subprocess

import numpy as np
import pytest

import nlmeans

COMMAND = os.environ.get("NLMEANS_CLI", "")


def moving_frames(count, height, width, channels=None, noise=15.0, seed=3):
    """Shifted crops of one random smooth picture, each with its own Gaussian noise."""
    rng = np.random.default_rng(seed)
    shape = (height + count, width + 2 * count) + (() if channels is None else (channels,))
    big = rng.normal(128, 40, shape)
    big = (big + np.roll(big, 1, 0) + np.roll(big, 1, 1)) / 3
    frames = [big[t:t + height, 2 * t:2 * t + width] + rng.normal(0, noise, big[:height, :width].shape)
              for t in range(count)]
    return np.clip(np.stack(frames), 0, 255).astype(np.uint8)


def deep_frames(frames, seed=5):
    """8-bit frames widened to 16 bits with random low bits."""
    low = np.random.default_rng(seed).integers(0, 256, frames.shape)
    return (frames.astype(np.uint16) << 8) | low.astype(np.uint16)


def y4m_frames(path, count, height, width, dtype=np.uint8):
    """The frames of a mono y4m stream (two-byte samples little-endian)."""
    data = open(path, "rb").read()
    start = data.index(b"\n") + 1
    sample = np.dtype(dtype).newbyteorder("<")
    size = height * width * sample.itemsize
    return np.stack([
        np.frombuffer(data, sample, height * width, start + t * (size + 6) + 6)
        .reshape(height, width).astype(dtype)
        for t in range(count)])


def command_frames(tmp_path, frames, temporal, settings):
    """The command's --temporal result on the frames as a mono or mono16 y4m stream."""
    count, height, width = frames.shape
    deep = frames.dtype == np.uint16
    stream = tmp_path / "in.y4m"
    with open(stream, "wb") as f:
        f.write(f"YUV4MPEG2 W{width} H{height} F25:1 C".encode() +
                (b"mono16" if deep else b"mono") + b"\n")
        for frame in frames:
            f.write(b"FRAME\n" + frame.astype(frame.dtype.newbyteorder("<")).tobytes())
    args = [COMMAND, "--temporal", str(temporal)]
    for name, value in settings.items():
        args += [f"--{name}", str(value)]
    subprocess.run(args + [str(stream), str(tmp_path / "out.y4m")], check=True)
    return y4m_frames(tmp_path / "out.y4m", count, height, width, frames.dtype)


@pytest.mark.skipif(not os.access(COMMAND, os.X_OK),
                    reason="set NLMEANS_CLI to the nlmeans command to compare with it")
@pytest.mark.parametrize("deep", [False, True], ids=["mono", "mono16"])
@pytest.mark.parametrize("temporal,settings,count", [
    (2, dict(), 6), (1, dict(sigma=12), 6), (3, dict(template=3, search=9), 6), (0, dict(), 6),
    # A single frame has no neighbours: both take the single-image choice.
    (2, dict(), 1), (2, dict(sigma=12), 1),
])
def test_the_commands_bytes(tmp_path, temporal, settings, count, deep):
    frames = moving_frames(count, 30, 41)
    if deep:
        frames = deep_frames(frames)
    expected = command_frames(tmp_path, frames, temporal, settings)
    # The command's --sigma is in 8-bit levels whatever the depth; Python's in the frames'.
    if deep and "sigma" in settings:
        settings = dict(settings, sigma=settings["sigma"] * 257)
    np.testing.assert_array_equal(nlmeans.denoise_sequence(frames, temporal, **settings), expected)


@pytest.mark.skipif(not os.access(COMMAND, os.X_OK),
                    reason="set NLMEANS_CLI to the nlmeans command to compare with it")
@pytest.mark.parametrize("temporal,settings,count", [
    (0, dict(), 3), (0, dict(sigma=0.3), 3), (2, dict(), 1), (2, dict(sigma=0.3), 1),
])
def test_the_commands_bytes_below_half_a_level(tmp_path, temporal, settings, count):
    """Smooth 16-bit frames with noise of a third of an 8-bit level, where a 16-bit image alone
    takes larger windows: a frame filtered alone still takes the stream's table."""
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:30, 0:41]
    smooth = 20000 + 300 * x + 2000 * np.sin(y / 3.0)
    frames = np.clip(smooth + rng.normal(0, 77, (count, 30, 41)), 0, 65535).astype(np.uint16)
    expected = command_frames(tmp_path, frames, temporal, settings)
    if "sigma" in settings:
        settings = dict(settings, sigma=settings["sigma"] * 257)
    np.testing.assert_array_equal(nlmeans.denoise_sequence(frames, temporal, **settings), expected)


def moving_texture(count, height, width, noise=10.0, seed=11):
    """A fine random texture (+-20 around mid-grey) moving 2 pixels right and 1 down a frame,
    each frame with its own noise: one frame's estimate reads the texture as noise too."""
    rng = np.random.default_rng(seed)
    big = rng.integers(108, 149, (height + count, width + 2 * count)).astype(np.float64)
    frames = [big[t:t + height, 2 * t:2 * t + width] + rng.normal(0, noise, (height, width))
              for t in range(count)]
    return np.clip(np.rint(np.stack(frames)), 0, 255).astype(np.uint8)


@pytest.mark.skipif(not os.access(COMMAND, os.X_OK),
                    reason="set NLMEANS_CLI to the nlmeans command to compare with it")
@pytest.mark.parametrize("deep", [False, True], ids=["mono", "mono16"])
def test_the_commands_bytes_where_the_neighbours_lower_the_estimate(tmp_path, deep):
    frames = moving_texture(5, 72, 90)
    if deep:
        frames = frames.astype(np.uint16) * 257
    stream = tmp_path / "in.y4m"
    with open(stream, "wb") as f:
        f.write(b"YUV4MPEG2 W90 H72 F25:1 C" + (b"mono16" if deep else b"mono") + b"\n")
        for frame in frames:
            f.write(b"FRAME\n" + frame.astype(frame.dtype.newbyteorder("<")).tobytes())
    run = subprocess.run([COMMAND, "-v", "--temporal", "2", str(stream), str(tmp_path / "out.y4m")],
                         check=True, capture_output=True, text=True)
    estimate = float(run.stderr.split("estimated noise ")[1].split(")")[0])
    scale = 257.0 if deep else 1.0
    assert estimate < 0.8 * nlmeans.estimate_noise(frames[0]) / scale
    expected = y4m_frames(tmp_path / "out.y4m", 5, 72, 90, frames.dtype)
    np.testing.assert_array_equal(nlmeans.denoise_sequence(frames, 2), expected)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_float_frames_are_their_levels_filtered(dtype):
    levels = deep_frames(moving_frames(4, 20, 23))
    floats = (levels / 65535.0).astype(dtype)
    floats[0, 0, :3] = (-0.5, 1.5, np.nan)  # clipped (NaN as 0)
    levels[0, 0, :3] = (0, 65535, 0)
    result = nlmeans.denoise_sequence(floats, temporal=1, sigma=0.04)
    assert result.dtype == dtype
    expected = nlmeans.denoise_sequence(levels, temporal=1, sigma=0.04 * 65535) / 65535.0
    np.testing.assert_array_equal(result, expected.astype(np.float32).astype(dtype))


def test_alone_each_frame_is_denoised_with_the_first_frames_strength():
    frames = moving_frames(4, 25, 30)
    # A sequence's strengths come from the table, as a stream's do.
    _, info = nlmeans.denoise(frames[0], channel_axis=None, return_info=True, choice="table")
    result = nlmeans.denoise_sequence(frames, temporal=0)
    for t in range(4):
        np.testing.assert_array_equal(
            result[t], nlmeans.denoise(frames[t], sigma=info.sigma, template=info.template,
                                       search=info.search, channel_axis=None))


@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_colour_and_alpha(channels):
    frames = moving_frames(3, 18, 20, channels)
    result = nlmeans.denoise_sequence(frames, temporal=1, sigma=15)
    assert result.shape == frames.shape and result.dtype == np.uint8
    if channels in (2, 4):
        np.testing.assert_array_equal(result[..., -1], frames[..., -1])
    # Searching the neighbours changes the result (the frames differ), and a strided view
    # gives the contiguous array's bytes.
    assert not np.array_equal(result, nlmeans.denoise_sequence(frames, temporal=0, sigma=15))
    view = np.repeat(frames, 2, axis=2)[:, :, ::2]
    np.testing.assert_array_equal(nlmeans.denoise_sequence(view, temporal=1, sigma=15), result)


@pytest.mark.parametrize("frames,kwargs,error,message", [
    (np.zeros((3, 8, 8), np.int32), {}, TypeError, "dtype int32, not uint8, uint16, float32"),
    (np.zeros((8, 8), np.uint8), {}, ValueError, "not (T, H, W) or (T, H, W, C)"),
    (np.zeros((0, 8, 8), np.uint8), {}, ValueError, "T >= 1"),
    (np.zeros((3, 8, 8), np.uint8), dict(temporal=51), ValueError, "temporal=51"),
    (np.zeros((3, 8, 8), np.uint8), dict(temporal=-1), ValueError, "temporal=-1"),
    (np.zeros((3, 8, 8), np.uint8), dict(rounding="up"), ValueError, "rounding"),
    (np.zeros((3, 8, 8), np.uint8), dict(template=4), ValueError, "template=4"),
    (np.zeros((3, 8, 8), np.uint8), dict(sigma=-1), ValueError,
     "^nlmeans.denoise_sequence: sigma=-1.0 is negative"),
    (np.zeros((3, 8, 8), np.uint8), dict(sigma="5"), TypeError,
     "^nlmeans.denoise_sequence: sigma must be a number"),
    ([[[0]]], {}, TypeError, "must be a numpy array"),
])
def test_refused_calls(frames, kwargs, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        nlmeans.denoise_sequence(frames, **kwargs)
