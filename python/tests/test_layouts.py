"""Shapes, strides, `out` and alpha: every layout numpy can give yields the bytes of the
same image held C-contiguous."""

import numpy as np
import pytest

import nlmeans
from images import noisy_image

SETTINGS = dict(sigma=12, template=3, search=9, threads=2)


def reference(image):
    return nlmeans.denoise(np.ascontiguousarray(image), **SETTINGS)


@pytest.mark.parametrize("channels", [0, 1, 2, 3, 4])
def test_every_shape_gives_an_array_of_that_shape(channels):
    image = noisy_image(23, 31, channels)
    result = nlmeans.denoise(image, **SETTINGS)
    assert result.shape == image.shape and result.dtype == np.uint8
    assert result.flags.c_contiguous
    assert not np.array_equal(result, image)


def test_grey_with_a_channel_axis_equals_plain_grey():
    grey = noisy_image(23, 31, 0)
    assert np.array_equal(nlmeans.denoise(grey[..., None], **SETTINGS)[..., 0],
                          nlmeans.denoise(grey, **SETTINGS))


LARGE = noisy_image(60, 70, 4, seed=2)

VIEWS = {
    "crop of a larger array": lambda: LARGE[5:45, 7:60, :3],
    "grey crop": lambda: LARGE[5:45, 7:60, 0],
    "Fortran order": lambda: np.asfortranarray(LARGE[:40, :50, :3]),
    "grey transposed": lambda: LARGE[:40, :50, 1].T,
    "rows reversed": lambda: LARGE[::-1, :, :3],
    "rows reversed, whole pixels": lambda: LARGE[::-1],
    "every second row from the bottom": lambda: LARGE[::-2, 3:50],
    "columns reversed": lambda: LARGE[:, ::-1, :3],
    "every second column": lambda: LARGE[:, ::2, :3],
    "every third row": lambda: LARGE[::3, :, :3],
    "channels reversed": lambda: LARGE[..., 2::-1],
    "colour channels of RGBA": lambda: LARGE[..., :3],
    "grey and alpha of RGBA": lambda: LARGE[..., 2:],
    "one row": lambda: LARGE[7:8, :, :3],
    "one column": lambda: LARGE[:, 9:10, :3],
}


@pytest.mark.parametrize("make_view", VIEWS.values(), ids=VIEWS.keys())
def test_any_strides_give_the_bytes_of_a_contiguous_copy(make_view):
    view = make_view()
    before = LARGE.copy()
    assert np.array_equal(nlmeans.denoise(view, **SETTINGS), reference(view))
    assert np.array_equal(LARGE, before)


@pytest.mark.parametrize("make_view, direct", [
    (lambda: LARGE, True),
    (lambda: LARGE[5:45, 7:60], True),
    (lambda: LARGE[5:45, 7:60, 1], False),
    (lambda: np.ascontiguousarray(LARGE[..., 1])[5:45, 7:60], True),
    (lambda: LARGE[:, 3:4], True),
    (lambda: np.asfortranarray(LARGE), False),
    (lambda: LARGE[::-1], True),
    (lambda: LARGE[::-2], True),
    (lambda: LARGE[::-1, ::-1], False),
    (lambda: LARGE[:, ::2], False),
    (lambda: LARGE[..., :3], False),
])
def test_rows_of_whole_pixels_are_read_in_place(make_view, direct):
    from nlmeans import _nlmeans
    assert _nlmeans.check_pixels(make_view(), "image", "denoise") == direct


def test_read_only_input_is_accepted():
    image = noisy_image(20, 25, 3)
    image.flags.writeable = False
    assert np.array_equal(nlmeans.denoise(image, **SETTINGS), reference(image))


@pytest.mark.parametrize("order", ["C", "F", "bottom-up"])
def test_out_may_be_the_image_itself(order):
    if order == "bottom-up":
        image = noisy_image(30, 41, 3)[::-1]
    else:
        image = np.array(noisy_image(30, 41, 3), order=order)
    expected = reference(image)
    result = nlmeans.denoise(image, out=image, **SETTINGS)
    assert result is image
    assert np.array_equal(image, expected)


def test_out_view_writes_only_its_window():
    image = noisy_image(30, 41, 3)
    canvas = np.full((40, 60, 3), 7, np.uint8)
    window = canvas[4:34, 9:50]
    result = nlmeans.denoise(image, out=window, **SETTINGS)
    assert result is window
    assert np.array_equal(window, reference(image))
    outside = np.ones(canvas.shape[:2], bool)
    outside[4:34, 9:50] = False
    assert np.all(canvas[outside] == 7)


def test_out_in_fortran_order():
    image = noisy_image(30, 41, 2)
    out = np.zeros(image.shape, np.uint8, order="F")
    nlmeans.denoise(image, out=out, **SETTINGS)
    assert np.array_equal(out, reference(image))


@pytest.mark.parametrize("shift", [1, -1])
def test_out_overlapping_the_image_reads_the_original(shift):
    buffer = noisy_image(31, 41, 3)
    image = buffer[1:] if shift > 0 else buffer[:-1]
    out = buffer[:-1] if shift > 0 else buffer[1:]
    expected = reference(image)
    nlmeans.denoise(image, out=out, **SETTINGS)
    assert np.array_equal(out, expected)


@pytest.mark.parametrize("channels", [2, 4])
def test_alpha_is_carried_through_and_ignored_by_the_filter(channels):
    image = noisy_image(33, 29, channels)
    result = nlmeans.denoise(image, **SETTINGS)
    assert np.array_equal(result[..., -1], image[..., -1])
    colour = np.ascontiguousarray(image[..., :-1])
    assert np.array_equal(result[..., :-1], nlmeans.denoise(colour, **SETTINGS))


@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_channels_first_with_channel_axis_0(channels):
    image = noisy_image(23, 31, channels)
    first = np.ascontiguousarray(np.moveaxis(image, -1, 0))
    expected = nlmeans.denoise(image, **SETTINGS)
    result = nlmeans.denoise(first, channel_axis=0, **SETTINGS)
    assert result.shape == first.shape
    assert np.array_equal(np.moveaxis(result, 0, -1), expected)
    out = np.zeros_like(first)
    assert nlmeans.denoise(first, channel_axis=0, out=out, **SETTINGS) is out
    assert np.array_equal(out, result)
    assert nlmeans.estimate_noise(first, channel_axis=0) == nlmeans.estimate_noise(image)


def test_channel_axis_none_and_last_spell_the_defaults():
    grey, colour = noisy_image(23, 31, 0), noisy_image(23, 31, 3)
    assert np.array_equal(nlmeans.denoise(grey, channel_axis=None, **SETTINGS),
                          nlmeans.denoise(grey, **SETTINGS))
    assert np.array_equal(nlmeans.denoise(colour, channel_axis=2, **SETTINGS),
                          nlmeans.denoise(colour, **SETTINGS))
