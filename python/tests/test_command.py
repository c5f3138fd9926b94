"""The same bytes as the nlmeans command on the same image and settings, through PNG files
(lossless both ways). The command is found through NLMEANS_CLI (.ci/python.sh sets it)."""

import os
import re
import subprocess

import numpy as np
import pytest

import nlmeans
from images import noisy_image

Image = pytest.importorskip("PIL.Image", reason="PIL reads and writes the PNG files")

COMMAND = os.environ.get("NLMEANS_CLI", "")
pytestmark = pytest.mark.skipif(
    not os.access(COMMAND, os.X_OK),
    reason="set NLMEANS_CLI to the nlmeans command (build/nlmeans) to compare with it",
)

MODES = {0: "L", 1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}

CASES = [
    # (height, width, channels, noise, settings)
    (37, 53, 3, 12, dict()),
    (37, 53, 0, 12, dict()),
    (41, 29, 1, 20, dict(sigma=20)),
    (41, 29, 2, 8, dict(sigma=8, template=5, search=15)),
    (33, 47, 4, 30, dict(template=7)),
    (33, 47, 3, 45, dict(sigma=50, template=11)),
    (33, 47, 3, 5, dict(search=5)),
    (64, 48, 3, 15, dict(sigma=15, template=1, search=3, threads=3)),
    (1, 1, 3, 10, dict(sigma=10)),
    (2, 3, 4, 10, dict(sigma=10)),
    (5, 1, 0, 10, dict()),
    (1, 9, 2, 10, dict(sigma=3, template=5, search=7)),
    (37, 53, 3, 12, dict(rounding="truncate")),
    (41, 29, 1, 20, dict(sigma=20, rounding="nearest")),
    (37, 53, 3, 25, dict(colour_mode="luma-chroma")),
    (33, 47, 4, 30, dict(sigma=30, chroma_sigma=45, rounding="truncate")),
    (41, 29, 0, 20, dict(sigma=20, colour_mode="luma-chroma")),
]


def command_arguments(settings):
    names = dict(sigma="--sigma", template="--template", search="--search", threads="--threads",
                 rounding="--rounding", colour_mode="--colour-mode", chroma_sigma="--chroma-sigma")
    arguments = []
    for key, value in settings.items():
        arguments += [names[key], str(value)]
    return arguments


@pytest.mark.parametrize("height, width, channels, noise, settings", CASES)
def test_denoise_gives_the_bytes_of_the_command(tmp_path, height, width, channels, noise, settings):
    image = noisy_image(height, width, channels, noise=noise, seed=height * width)
    source, target = tmp_path / "noisy.png", tmp_path / "denoised.png"
    Image.fromarray(image.squeeze(-1) if channels == 1 else image, MODES[channels]).save(source)
    subprocess.run([COMMAND, "--quiet", *command_arguments(settings), str(source), str(target)],
                   check=True)
    with Image.open(target) as written:
        assert written.mode == MODES[channels]
        expected = np.asarray(written)
    result = nlmeans.denoise(image, **settings)
    assert np.array_equal(result.reshape(expected.shape), expected)


@pytest.mark.parametrize("channels, quality", [(3, 60), (3, 92), (0, 85)])
def test_a_jpeg_input_gives_the_bytes_of_the_command_with_its_quality(tmp_path, channels, quality):
    # The command reads the quality from the file's tables and says so with --verbose; the
    # decoded pixels come from the same libjpeg through PIL.
    image = noisy_image(40, 56, channels, noise=6, seed=channels + quality)
    source, target = tmp_path / "noisy.jpg", tmp_path / "denoised.png"
    Image.fromarray(image, MODES[channels]).save(source, quality=quality)
    run = subprocess.run([COMMAND, "--verbose", str(source), str(target)], check=True,
                         capture_output=True, text=True)
    found = re.search(r"JPEG quality (\d+)", run.stderr)
    assert found, run.stderr
    with Image.open(source) as decoded:
        pixels = np.asarray(decoded)
    with Image.open(target) as written:
        expected = np.asarray(written)
    as_png = nlmeans.denoise(pixels)
    result = nlmeans.denoise(pixels, jpeg_quality=int(found.group(1)))
    assert np.array_equal(result, expected)
    assert not np.array_equal(as_png, expected)  # the quality changed the automatic choice


@pytest.mark.parametrize("settings", [dict(sigma=10), dict()])
def test_sixteen_bit_grey_gives_the_bytes_of_the_command(tmp_path, settings):
    """A 16-bit grey PNG: the command's --sigma is in 8-bit levels, the package's in the
    array's own (16-bit) ones."""
    image = noisy_image(41, 53, 0, noise=12, seed=5).astype(np.uint16) * 257
    image += (np.arange(image.size, dtype=np.uint16).reshape(image.shape) * 13) % 257
    source, target = tmp_path / "noisy16.png", tmp_path / "denoised16.png"
    Image.fromarray(image).save(source)
    with Image.open(source) as written:
        assert np.array_equal(np.asarray(written), image)
    subprocess.run([COMMAND, "--quiet", *command_arguments(settings), str(source), str(target)],
                   check=True)
    with Image.open(target) as written:
        expected = np.asarray(written).astype(np.uint16)
    given = {key: value * 257 if key == "sigma" else value for key, value in settings.items()}
    assert np.array_equal(nlmeans.denoise(image, **given), expected)


STEPS = {
    # A table of one step for every frequency, as some encoders and cameras use, and one that
    # grows fast with frequency: both read as quality 73-93 by their sums.
    "flat": [10] * 64,
    "steep": [round(2 + 0.5 * (u + v) ** 2) for v in range(8) for u in range(8)],
}


def swapped_table_slots(data: bytes) -> bytes:
    """A JPEG file's quantisation tables 0 and 1 exchanged, in their definitions and in the
    frame's components: the same picture, its luma coded with table 1."""
    out, i = bytearray(data), 2
    while out[i + 1] != 0xDA:
        marker, length = out[i + 1], out[i + 2] << 8 | out[i + 3]
        if marker == 0xDB:
            j = i + 4
            while j < i + 2 + length:
                precision = out[j] >> 4
                out[j] ^= 1 if out[j] & 15 < 2 else 0
                j += 1 + (128 if precision else 64)
        elif marker in (0xC0, 0xC1, 0xC2):
            for c in range(out[i + 9]):
                out[i + 12 + 3 * c] ^= 1
        i += 2 + length
    return bytes(out)


def test_the_quality_is_read_from_the_table_luma_uses(tmp_path):
    image = noisy_image(64, 72, 3, noise=8, seed=11)
    source, target = tmp_path / "noisy.jpg", tmp_path / "denoised.png"
    Image.fromarray(image, "RGB").save(source, quality=80)
    source.write_bytes(swapped_table_slots(source.read_bytes()))
    tables = nlmeans.read_jpeg_tables(source)
    assert [c[0] for c in tables.components] == [1, 0, 0]
    run = subprocess.run([COMMAND, "--verbose", str(source), str(target)], check=True,
                         capture_output=True, text=True)
    assert "JPEG quality 80" in run.stderr, run.stderr
    with Image.open(source) as decoded:
        pixels = np.asarray(decoded)
    with Image.open(target) as written:
        expected = np.asarray(written)
    assert np.array_equal(nlmeans.denoise(pixels, jpeg_tables=tables), expected)


# Adobe's marker with transform 0, as Photoshop writes it into grey files too.
ADOBE = b"\xff\xee\x00\x0eAdobe\x00\x64\x00\x00\x00\x00\x00"


@pytest.mark.parametrize("channels, kind, adobe",
                         [(0, "flat", False), (0, "steep", False), (3, "steep", False),
                          (0, "steep", True), (3, "flat", True)])
def test_a_jpeg_inputs_own_tables_give_the_bytes_of_the_command(tmp_path, channels, kind, adobe):
    image = noisy_image(64, 72, channels, noise=8, seed=3 + channels)
    source, target = tmp_path / "noisy.jpg", tmp_path / "denoised.png"
    steps = STEPS[kind]
    Image.fromarray(image, MODES[channels]).save(
        source, qtables=[steps] if channels == 0 else [steps, steps])
    if adobe:  # after SOI and JFIF's marker, which keeps a colour file YCbCr for libjpeg
        data = source.read_bytes()
        source.write_bytes(data[:20] + ADOBE + data[20:])
    tables = nlmeans.read_jpeg_tables(source)
    assert tables.tables[0] == tuple(steps)  # natural order, as written
    assert len(tables.components) == (1 if channels == 0 else 3)
    assert nlmeans.read_jpeg_tables(source.read_bytes()) == tables
    run = subprocess.run([COMMAND, "--verbose", str(source), str(target)], check=True,
                         capture_output=True, text=True)
    quality = int(re.search(r"JPEG quality (\d+)", run.stderr).group(1))
    with Image.open(source) as decoded:
        pixels = np.asarray(decoded)
    with Image.open(target) as written:
        expected = np.asarray(written)
    assert np.array_equal(nlmeans.denoise(pixels, jpeg_tables=tables), expected)
    if channels == 0:  # the grey model follows the tables, not only their quality
        _, by_quality = nlmeans.denoise(pixels, jpeg_quality=quality, return_info=True)
        _, by_tables = nlmeans.denoise(pixels, jpeg_tables=tables, return_info=True)
        assert by_quality.noise != by_tables.noise
