"""uint16, float32 and float64 images: the library's 16-bit path, the image's own units for
sigma and the estimate, the dtype returned, layouts, and float's mapping onto 16-bit levels."""

import numpy as np
import pytest

import nlmeans
from images import noisy_image


def wide(channels, seed=3):
    """A uint16 image whose low bits carry detail (an 8-bit picture times 256 plus a ramp)."""
    image = noisy_image(31, 37, channels, noise=10, seed=seed).astype(np.uint16) * 256
    return image + (np.arange(image.size, dtype=np.uint16).reshape(image.shape) * 7) % 256


@pytest.mark.parametrize("channels", [0, 1, 3, 4])
def test_uint16_keeps_its_dtype_and_the_bytes_of_any_layout(channels):
    image = wide(channels)
    result, info = nlmeans.denoise(image, sigma=2000, return_info=True)
    assert result.dtype == np.uint16 and result.shape == image.shape
    assert info.sigma == 2000
    assert np.abs(result.astype(np.int64) - image).max() > 256  # it did filter
    # Reversed rows (read in place), Fortran order and a crop of a larger array: the samples
    # of the same picture in C order.
    flipped = image[::-1]
    assert np.array_equal(nlmeans.denoise(flipped, sigma=2000),
                          nlmeans.denoise(np.ascontiguousarray(flipped), sigma=2000))
    assert np.array_equal(nlmeans.denoise(np.asfortranarray(image), sigma=2000), result)
    big = np.zeros((image.shape[0] + 4,) + image.shape[1:], np.uint16)
    big[2:-2] = image
    assert np.array_equal(nlmeans.denoise(big[2:-2], sigma=2000), result)
    # In place, and into a uint16 out.
    copy = image.copy()
    assert nlmeans.denoise(copy, sigma=2000, out=copy) is copy
    assert np.array_equal(copy, result)
    # The other byte order is converted to this machine's.
    swapped = image.astype(image.dtype.newbyteorder())
    assert np.array_equal(nlmeans.denoise(swapped, sigma=2000), result)


def unaligned(image):
    """image's samples in a buffer one byte off their alignment, as numpy.frombuffer of an
    odd offset gives them."""
    raw = np.zeros(image.nbytes + 1, np.uint8)
    view = np.frombuffer(raw.data, image.dtype, image.size, offset=1).reshape(image.shape)
    view[...] = image
    assert not view.flags.aligned
    return view


@pytest.mark.parametrize("dtype", [np.uint16, np.float32])
def test_unaligned_arrays_give_the_bytes_of_an_aligned_copy(dtype):
    image = wide(3) if dtype == np.uint16 else (wide(3) / 65535).astype(np.float32)
    sigma = 2000 if dtype == np.uint16 else 0.03
    expected = nlmeans.denoise(image, sigma=sigma)
    assert np.array_equal(nlmeans.denoise(unaligned(image), sigma=sigma), expected)
    out = unaligned(np.zeros_like(image))
    assert nlmeans.denoise(image, sigma=sigma, out=out) is out
    assert np.array_equal(out, expected)
    assert nlmeans.estimate_noise(unaligned(image)) == nlmeans.estimate_noise(image)


def test_the_estimate_and_automatic_sigma_are_in_the_images_units():
    image8 = noisy_image(48, 64, 3, noise=12, seed=9)
    image16 = image8.astype(np.uint16) * 257
    e8, e16 = nlmeans.estimate_noise(image8), nlmeans.estimate_noise(image16)
    assert e16 == pytest.approx(257 * e8, rel=1e-9)
    floats = image16.astype(np.float32) / 65535
    assert nlmeans.estimate_noise(floats) == pytest.approx(e16 / 65535, rel=1e-9)
    # The table reads the estimate in 8-bit levels, so it picks the same windows and 257 times
    # the sigma (the measured choice moves samples by one level of their own type).
    _, info8 = nlmeans.denoise(image8, return_info=True, choice="table")
    result16, info16 = nlmeans.denoise(image16, return_info=True, choice="table")
    assert (info16.template, info16.search) == (info8.template, info8.search)
    assert info16.sigma == pytest.approx(257 * info8.sigma, rel=1e-9)
    assert info16.estimate == e16
    result8 = nlmeans.denoise(image8, choice="table")
    assert np.abs(np.rint(result16 / 257) - result8).max() <= 1


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_floats_are_sixteen_bit_levels_and_keep_their_dtype(dtype):
    levels = wide(3)
    image = (levels / 65535).astype(dtype)
    image[0, 0, 0], image[1, 1, 1] = -0.5, 1.5  # clipped to 0 and 65535
    clipped = levels.copy()
    clipped[0, 0, 0], clipped[1, 1, 1] = 0, 65535
    expected = nlmeans.denoise(clipped, sigma=1500).astype(np.float64) / 65535
    result, info = nlmeans.denoise(image, sigma=1500 / 65535, return_info=True)
    assert result.dtype == dtype
    assert np.array_equal(result, expected.astype(np.float32).astype(dtype))
    assert info.sigma == pytest.approx(1500 / 65535)
    out = np.empty_like(image)
    assert nlmeans.denoise(image, sigma=1500 / 65535, out=out) is out
    assert np.array_equal(out, result)


def test_float_alpha_is_copied_unmapped():
    image = (wide(4) / 65535).astype(np.float32)
    image[..., 3] = np.linspace(-3, 3, image[..., 3].size).reshape(image.shape[:2])
    result = nlmeans.denoise(image, sigma=0.02)
    assert np.array_equal(result[..., 3], image[..., 3])


@pytest.mark.parametrize("image, out, message", [
    (np.zeros((9, 9), np.uint16), np.zeros((9, 9), np.uint8), "out has dtype uint8"),
    (np.zeros((9, 9), np.float32), np.zeros((9, 9), np.uint16), "out has dtype uint16"),
    (np.zeros((9, 9), np.int16), None, "dtype int16"),
    (np.zeros((9, 9), np.float16), None, "dtype float16"),
])
def test_other_dtypes_are_refused(image, out, message):
    with pytest.raises(TypeError, match=message):
        nlmeans.denoise(image, out=out)


@pytest.mark.parametrize("channels", [3, 4])
def test_luma_chroma_takes_sixteen_bit_and_float_images(channels):
    """Floats are their 16-bit levels in this mode too, with sigma and chroma_sigma in the
    floats' units; alpha is copied."""
    image = wide(channels)
    result, info = nlmeans.denoise(image, sigma=1500, chroma_sigma=2500, return_info=True)
    assert result.dtype == np.uint16
    assert (info.colour_mode, info.chroma_sigma) == ("luma-chroma", 2500)
    assert not np.array_equal(result, nlmeans.denoise(image, sigma=1500))  # not the joint mode
    floats, float_info = nlmeans.denoise((image / 65535).astype(np.float32), sigma=1500 / 65535,
                                         chroma_sigma=2500 / 65535, return_info=True)
    assert float_info.colour_mode == "luma-chroma"
    expected = (result / 65535).astype(np.float32)
    if channels == 4:
        expected[..., 3] = (image[..., 3] / 65535).astype(np.float32)
    assert np.array_equal(floats, expected)


@pytest.mark.parametrize("dtype, sigma", [
    (np.uint16, None), (np.uint16, 1500.0), (np.float32, None), (np.float32, 0.03)])
def test_tiles_of_deep_images_give_the_whole_images_samples(dtype, sigma):
    """The binding's tile calls take uint16 and float32 (what nlmeans.dask builds on): four
    tiles with their halos, and their merged noise statistics, give the whole call's result."""
    from nlmeans import _nlmeans
    image = wide(3) if dtype == np.uint16 else (wide(3) / 65535).astype(np.float32)
    height, width = image.shape[:2]
    tiles = [(y0, y1, x0, x1) for y0, y1 in [(0, 13), (13, height)]
             for x0, x1 in [(0, 1), (1, width)]]

    def around(halo, y0, y1, x0, x1):
        return np.ascontiguousarray(image[max(0, y0 - halo):min(height, y1 + halo),
                                          max(0, x0 - halo):min(width, x1 + halo)])

    statistics = [_nlmeans.noise_statistics(around(_nlmeans.noise_halo(), *t), width, height,
                                            t[2], t[0], t[3] - t[2], t[1] - t[0], 1)
                  for t in tiles]
    merged = statistics[0]
    for part in statistics[1:]:
        merged = _nlmeans.noise_merge(part, merged)
    estimate = _nlmeans.noise_from_statistics(merged)
    assert estimate == nlmeans.estimate_noise(image)
    halo = _nlmeans.tile_halo(sigma, 0, 0, 3, 0, estimate, image.dtype)
    out = np.zeros_like(image)
    for y0, y1, x0, x1 in tiles:
        _nlmeans.denoise_tile(around(halo, y0, y1, x0, x1), out[y0:y1, x0:x1], width, height,
                              x0, y0, sigma, 0, 0, 1, 0, 0, 0, 0, 0.0, estimate)
    assert np.array_equal(out, nlmeans.denoise(image, sigma=sigma, choice="table"))
