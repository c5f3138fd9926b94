"""Exact, fast non-local means denoising of images held in numpy arrays.

    >>> import nlmeans
    >>> clean = nlmeans.denoise(noisy)                  # sigma estimated, every CPU
    >>> clean, info = nlmeans.denoise(noisy, sigma=10, return_info=True)

Images are numpy arrays of dtype uint8, uint16 or float32 (float64 converted) with shape
(H, W) or (H, W, C): C = 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA. Colour is filtered as three channels together, or as luma
and chroma planes (``colour_mode="luma-chroma"``); alpha is copied byte for byte. The result is, byte for byte, what the ``nlmeans`` command writes for
the same image and settings, for any thread count (for a JPEG input, given the file's
``jpeg_tables=read_jpeg_tables(path)``).
"""

import math
import numbers
import operator
from typing import Callable, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _nlmeans
from .jpeg_tables import JpegTables, read_jpeg_tables

__version__: str = _nlmeans.version()

__all__ = ["DenoiseInfo", "JpegTables", "default_windows", "denoise", "denoise_sequence",
           "estimate_noise", "read_jpeg_tables", "__version__"]

ProgressCallback = Callable[[int, int], object]

_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1

# The library's nlmeans_rounding and nlmeans_colour_mode values.
_ROUNDINGS = {"nearest": 0, "truncate": 1}
_CHOICES = {"measured": 0, "table": 1}
_COLOUR_MODES = {"auto": 0, "joint": 1, "luma-chroma": 2}


class DenoiseInfo(NamedTuple):
    """What a ``denoise`` call chose; passing these values again gives the same bytes."""

    sigma: float
    """The filter strength used (with ``sigma`` None: the noise estimate times a factor)."""
    template: int
    """The patch side."""
    search: int
    """The search window side."""
    threads: int
    """The worker threads started."""
    bands: int
    """The bands the image was cut into."""
    estimate: float
    """The noise estimate an automatic sigma was chosen from; 0 when sigma was given."""
    colour_mode: str
    """The colour mode used: "joint" or "luma-chroma" (grey images: "joint")."""
    chroma_sigma: float
    """The chroma planes' strength in "luma-chroma" mode; 0 in "joint"."""
    noise: float = 0.0
    """The noise the measured choice assumed (the estimate; for a JPEG source the noise before
    compression; for noise that grows with the signal its mean); 0 when it did not run."""
    candidates: int = 0
    """The settings the measured choice tried; 0 when it did not run (sigma given, the table)."""


def _is_lazy(array: object) -> bool:
    """Whether array follows dask's protocol of lazy collections (dask arrays, xarray's
    dask-backed arrays), which numpy.asarray would compute whole, silently."""
    graph = getattr(array, "__dask_graph__", None)
    return callable(graph) and graph() is not None


def _lazy_dask_array(array: object, name: str, function: str):
    """array when nlmeans.dask can take it (a dask array); TypeError for other lazy arrays."""
    if type(array).__module__.split(".")[0] == "dask":
        import dask.array

        if isinstance(array, dask.array.Array):
            return array
    raise TypeError(
        f"nlmeans.{function}: {name} is a lazy {type(array).__module__.split('.')[0]} array, "
        f"which would be computed whole into memory here; pass numpy.asarray({name}) to do "
        f"that, or its dask array to nlmeans.dask"
    )


def _channel_axis(shape: Tuple[int, ...], channel_axis: Optional[int], name: str,
                  function: str) -> Optional[int]:
    """The axis that holds the channels of an image of `shape` when it must be moved to the
    end, from channel_axis as scikit-image spells it; None when nothing moves."""
    if channel_axis is None:
        if len(shape) != 2:
            raise ValueError(
                f"nlmeans.{function}: {name} has shape {shape}; channel_axis=None is for grey "
                f"(H, W) images"
            )
        return None
    axis = operator.index(channel_axis)
    if len(shape) != 3:
        return None  # grey (H, W) whatever the axis; other shapes refused later
    if not -3 <= axis <= 2:
        raise ValueError(
            f"nlmeans.{function}: channel_axis={axis} is not an axis of {name}'s shape {shape}"
        )
    axis %= 3
    return None if axis == 2 else axis


def _channels_last(array: object, channel_axis: Optional[int], name: str,
                   function: str) -> Tuple[np.ndarray, Optional[int]]:
    """array as an ndarray (no conversion) with its channels on the last axis (a view), and
    the axis they were moved from (None when they were not moved)."""
    image = np.asarray(array)
    axis = _channel_axis(image.shape, channel_axis, name, function)
    return (image, None) if axis is None else (np.moveaxis(image, axis, -1), axis)


def _lazy_call(array: object, channel_axis: Optional[int], function: str, call):
    """`call` of nlmeans.dask on a dask array with its channels last, the result (when an
    array) with the channels back where they were."""
    lazy = _lazy_dask_array(array, "image", function)
    import dask.array

    from . import dask as nlmeans_dask

    axis = _channel_axis(lazy.shape, channel_axis, "image", function)
    result = call(nlmeans_dask, lazy if axis is None else dask.array.moveaxis(lazy, axis, -1))
    return result if axis is None or function != "denoise" else dask.array.moveaxis(result, -1, axis)


# The dtypes the library filters; float64 arrays are filtered as float32 and returned as
# float64, arrays of those dtypes in the other byte order as the native ones.
_SAMPLE_DTYPES = (np.dtype(np.uint8), np.dtype(np.uint16), np.dtype(np.float32))


def _native(array: np.ndarray) -> np.ndarray:
    """array itself, or a copy the library can take: float64 as float32, uint16 and float32
    of the other byte order as native ones."""
    if not isinstance(array, np.ndarray) or array.dtype in _SAMPLE_DTYPES:
        return array
    if array.dtype == np.float64:
        return array.astype(np.float32)
    native = array.dtype.newbyteorder("=")
    return array.astype(native) if native in _SAMPLE_DTYPES else array


def _pixels(array: np.ndarray, name: str, function: str) -> Tuple[np.ndarray, bool]:
    """array after the library's dtype and shape check, and whether the library reads it in
    place."""
    return array, _nlmeans.check_pixels(array, name, function)


def _interleaved(image: np.ndarray, direct: bool) -> np.ndarray:
    """image itself when the library can read it in place, else a C-contiguous, aligned copy
    (numpy.ascontiguousarray alone keeps an unaligned contiguous buffer)."""
    return image if direct else np.require(image, requirements=["C", "A"])


def _same_buffer(a: np.ndarray, b: np.ndarray) -> bool:
    return (
        a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
        and a.shape == b.shape
        and a.strides == b.strides
    )


def _int_option(name: str, value: Optional[int], function: str) -> int:
    if value is None:
        return 0
    number = operator.index(value)
    if not _INT_MIN <= number <= _INT_MAX:
        raise ValueError(f"nlmeans.{function}: {name}={number} is out of range")
    return number


def _sigma_option(sigma: Optional[float], function: str = "denoise") -> Optional[float]:
    if sigma is None:
        return None
    if not isinstance(sigma, numbers.Real) or isinstance(sigma, bool):
        raise TypeError(
            f"nlmeans.{function}: sigma must be a number or None, not {type(sigma).__name__}"
        )
    value = float(sigma)
    if value < 0:
        raise ValueError(f"nlmeans.{function}: sigma={value} is negative; use None to estimate it")
    return value


def _colour_options(colour_mode: str, chroma_sigma: Optional[float],
                    function: str = "denoise") -> Tuple[int, float]:
    """The library's colour_mode and chroma_sigma; a chroma strength asks for the mode
    that has one."""
    if not isinstance(colour_mode, str) or colour_mode not in _COLOUR_MODES:
        raise ValueError(
            f"nlmeans.{function}: colour_mode must be 'auto', 'joint' or 'luma-chroma', "
            f"not {colour_mode!r}"
        )
    if chroma_sigma is None:
        return _COLOUR_MODES[colour_mode], 0.0
    if not isinstance(chroma_sigma, numbers.Real) or isinstance(chroma_sigma, bool):
        raise TypeError(
            f"nlmeans.{function}: chroma_sigma must be a number or None, "
            f"not {type(chroma_sigma).__name__}"
        )
    value = float(chroma_sigma)
    if not (0 <= value < math.inf):
        raise ValueError(
            f"nlmeans.{function}: chroma_sigma={value} must be a finite number >= 0, "
            f"or None to follow sigma"
        )
    if colour_mode == "joint":
        raise ValueError(f"nlmeans.{function}: chroma_sigma is for colour_mode='luma-chroma'")
    return _COLOUR_MODES["luma-chroma"], value


def _jpeg_tables_option(tables, function: str = "denoise"):
    """The tables as the compiled module takes them: (steps, components), or (None, []),
    refused in the words of the function given them (the compiled module checks them again,
    but names only nlmeans.denoise)."""
    if tables is None:
        return None, []
    if not isinstance(tables, JpegTables):
        raise TypeError(
            f"nlmeans.{function}: jpeg_tables must be a JpegTables (nlmeans.read_jpeg_tables), "
            f"not {type(tables).__name__}"
        )
    steps = [list(t) if len(t) else [0] * 64 for t in tables.tables]
    components = [list(c) for c in tables.components]
    if not 1 <= len(steps) <= 4 or len(components) not in (1, 3):
        raise ValueError(f"nlmeans.{function}: jpeg_tables must hold 1 to 4 tables and 1 or 3 "
                         f"components")
    if any(len(t) != 64 for t in steps):
        raise ValueError(f"nlmeans.{function}: each JPEG table has 64 steps")
    if any(not 0 <= v <= 65535 for t in steps for v in t):
        raise ValueError(f"nlmeans.{function}: JPEG table steps lie in 0 ... 65535")
    if any(len(c) != 3 for c in components):
        raise ValueError(f"nlmeans.{function}: each JPEG component is (table, h, v)")
    return steps, components


def denoise(
    image: np.ndarray,
    sigma: Optional[float] = None,
    template: Optional[int] = None,
    search: Optional[int] = None,
    threads: Optional[int] = None,
    out: Optional[np.ndarray] = None,
    progress: Optional[ProgressCallback] = None,
    return_info: bool = False,
    jpeg_quality: Optional[int] = None,
    rounding: str = "nearest",
    channel_axis: Optional[int] = -1,
    colour_mode: str = "auto",
    chroma_sigma: Optional[float] = None,
    choice: str = "measured",
    jpeg_tables: Optional[JpegTables] = None,
) -> Union[np.ndarray, Tuple[np.ndarray, DenoiseInfo]]:
    """Denoise an image by non-local means.

    Parameters
    ----------
    image : numpy.ndarray of uint8, uint16 or float32 (or float64), shape (H, W) or (H, W, C)
        with C 1 to 4. uint16 images are filtered exactly at 16 bits; float images hold
        [0, 1] (values outside are clipped) and are filtered as 16-bit levels
        round(v * 65535), the result being level / 65535 (an error of at most 7.6e-6 per
        sample). float64 images are filtered as float32 and returned as float64. The result
        has the image's dtype. Any strides. Arrays whose rows are each a run of whole pixels (C-contiguous
        arrays, views of a larger array, rows in reverse order as ``image[::-1]``) are
        read in place; any other layout (Fortran order, reversed or stepped columns, a
        subset of channels) is first copied to a contiguous buffer. Other dtypes raise
        TypeError: nothing else is converted. A dask array is not computed here: it goes to
        ``nlmeans.dask.denoise``, which returns a lazy dask array of the same bytes (without
        ``out``, ``progress`` or ``return_info``); other lazy arrays raise TypeError.
    sigma : float >= 0, optional
        Filter strength, about the standard deviation of the noise, in the image's units:
        8-bit or 16-bit levels, or the float values themselves (0.02 for noise of 2% of the
        range). None chooses it from the image (see ``choice``).
    template, search : odd int, optional
        Patch side (1 to 51) and search window side (3 to 101), template <= search.
        None (or 0) chooses them: with sigma None from the same estimate and channel
        count, with a given sigma from it and the channel count (``default_windows``).
    threads : int, optional
        Worker threads, 1 to 1024; None (or 0) uses every CPU this process may run on.
        The result does not depend on it.
    out : numpy.ndarray of the image's dtype, optional
        Where to write the result: the shape of ``image``, writable, any strides. It may
        be ``image`` itself (denoising in place). Nothing is written when an argument is
        refused; after an exception during the work its content is unspecified.
    progress : callable(rows_done, rows_total), optional
        Called in the calling thread, with the GIL, at least every 100 ms: rows
        0 ... rows_done - 1 of the result are final. Raise any exception to stop; it
        propagates out of ``denoise``.
    return_info : bool
        Also return a ``DenoiseInfo`` (sigma, windows, threads, bands used).
    jpeg_quality : int, optional
        For an image decoded from a JPEG file: the quality, 1 to 100, its quantisation
        tables were made with. JPEG compression hides noise from the estimate, so with sigma
        None the factor and windows depend on it. The ``nlmeans`` command reads it from the
        file's luminance table (``nlmeans --verbose`` prints it). None (or 0): not a JPEG
        source, as for PNG files (unless ``jpeg_tables`` is given).
    rounding : "nearest" or "truncate"
        How each filtered sample becomes a level: "nearest" (the default) keeps the
        image's brightness; "truncate" rounds down, as the library's first version did
        (about half a level darker on average).
    channel_axis : int or None
        The axis of a 3-D image that holds the channels, as in scikit-image: -1 (the
        default) for (H, W, C), 0 for channels-first (C, H, W) arrays; None for grey
        images, which must then be 2-D. A 2-D image is grey whatever the axis. The result
        and ``out`` have the image's own layout.
    colour_mode : "auto", "joint" or "luma-chroma"
        How a colour image is filtered: "joint" filters R, G and B together (one weight
        per patch from all three); "luma-chroma" converts the pixels to luma and chroma
        (JPEG's YCbCr, in exact integers), filters luma alone and chroma with weights from
        whole luma and chroma patches, with ``chroma_sigma``, and converts back. "auto" (the
        default) is the library's choice, "joint" whenever sigma is given; with sigma None
        the measured choice may take "luma-chroma" for a colour image without
        ``jpeg_quality`` (``DenoiseInfo`` says which, with its ``chroma_sigma``). Grey images
        are one plane in every mode.
    chroma_sigma : float >= 0, optional
        The chroma planes' strength in "luma-chroma" mode, in sigma's units; None (or 0)
        follows sigma. Giving it with colour_mode "auto" asks for "luma-chroma".
    choice : "measured" or "table"
        How sigma None (and windows None) are chosen. "measured" (the default) tries about a
        dozen settings around the noise estimate on sample crops of the image and takes the
        one of least estimated error (for a JPEG source, pass ``jpeg_tables`` or
        ``jpeg_quality``); "table" takes the noise estimate times a factor and windows from a
        table, by the estimate, the channel count and the JPEG quality. 16-bit and float images
        are measured in their own units. Colour JPEG sources take the table either way.
    jpeg_tables : JpegTables, optional
        For an image decoded from a JPEG file: the file's own quantisation tables and chroma
        sampling, ``nlmeans.read_jpeg_tables(path)``. With sigma None they tell the choice
        what the compression removed and added better than the quality alone (cameras and
        other encoders use tables of their own); the quality, if ``jpeg_quality`` is None,
        is then read from the luminance table. ``nlmeans.denoise(image,
        jpeg_tables=nlmeans.read_jpeg_tables(path))`` gives the command's bytes for that
        JPEG input. None: the standard tables of ``jpeg_quality``.

    Returns
    -------
    The denoised array (``out`` when given), or ``(array, DenoiseInfo)``.

    The GIL is released during the work, so other Python threads run, and calls from
    several threads at once each get their own image's bytes. Ctrl-C stops the call
    within a fraction of a second with KeyboardInterrupt.

    Raises
    ------
    TypeError
        ``image`` or ``out`` has a dtype other than those above (``out`` must have the
        image's dtype), or ``progress`` is not callable.
    ValueError
        A shape, a size or an option the library refuses (with its message), or a
        ``rounding`` other than "nearest" and "truncate".
    MemoryError
        The library could not allocate its buffers.
    """
    if _is_lazy(image):
        # A lazy array gets a lazy result, chunk by chunk, instead of being computed whole.
        unused = [name for name, value in (("out", out), ("progress", progress),
                                           ("return_info", return_info or None)) if value is not None]
        if unused:
            raise TypeError(
                f"nlmeans.denoise: {', '.join(unused)} cannot be used with a lazy dask array, "
                f"which nlmeans.dask.denoise denoises lazily"
            )
        return _lazy_call(image, channel_axis, "denoise", lambda module, lazy: module.denoise(
            lazy, sigma=sigma, template=template, search=search, threads=threads,
            jpeg_quality=jpeg_quality, rounding=rounding, colour_mode=colour_mode,
            chroma_sigma=chroma_sigma, choice=choice, jpeg_tables=jpeg_tables))
    image, moved_from = _channels_last(image, channel_axis, "image", "denoise")
    given_dtype = image.dtype if isinstance(image, np.ndarray) else None
    image = _native(image)
    image, direct = _pixels(image, "image", "denoise")
    options = (
        _sigma_option(sigma),
        _int_option("template", template, "denoise"),
        _int_option("search", search, "denoise"),
        _int_option("threads", threads, "denoise"),
        _int_option("jpeg_quality", jpeg_quality, "denoise"),
    )
    if progress is not None and not callable(progress):
        raise TypeError(f"nlmeans.denoise: progress must be callable, not {type(progress).__name__}")
    if rounding not in _ROUNDINGS:
        raise ValueError(
            f"nlmeans.denoise: rounding must be 'nearest' or 'truncate', not {rounding!r}"
        )
    if choice not in _CHOICES:
        raise ValueError(f"nlmeans.denoise: choice must be 'measured' or 'table', not {choice!r}")
    colour = _colour_options(colour_mode, chroma_sigma)

    source = _interleaved(image, direct)
    given_out = out
    if out is not None and moved_from is not None and isinstance(out, np.ndarray):
        out = np.moveaxis(out, moved_from, -1) if out.ndim == 3 else out
    if out is None:
        # A private copy of the source is filtered in place and returned.
        result = destination = (
            source if source is not image else np.empty(image.shape, image.dtype)
        )
    else:
        if not isinstance(out, np.ndarray):
            raise TypeError(f"nlmeans.denoise: out must be a numpy array, not {type(out).__name__}")
        # A float64 out for a float64 image receives the float32 result, converted.
        converted_out = out.dtype == given_dtype and out.dtype not in _SAMPLE_DTYPES
        _, out_in_place = (None, False) if converted_out else _pixels(out, "out", "denoise")
        if out.dtype != image.dtype and out.dtype != given_dtype:
            raise TypeError(f"nlmeans.denoise: out has dtype {out.dtype}, the image {given_dtype}")
        out_in_place = out_in_place and out.dtype == image.dtype
        if out.shape != image.shape:
            raise ValueError(
                f"nlmeans.denoise: out has shape {out.shape}, the image {image.shape}"
            )
        if not out.flags.writeable:
            raise ValueError("nlmeans.denoise: out is read-only")
        result = out
        same = source is image and _same_buffer(out, image) and out.dtype == image.dtype
        if not same and source is image and np.may_share_memory(out, image):
            source = np.array(image, order="C")
        if same or out_in_place:
            destination = out
        elif source is not image:
            # The source is a private copy already: filter it in place, then copy out.
            destination = source
        else:
            destination = np.empty(image.shape, image.dtype)

    chosen = _nlmeans.denoise(source, destination, *options, _ROUNDINGS[rounding], *colour,
                              _CHOICES[choice], progress, *_jpeg_tables_option(jpeg_tables))
    if destination is not result:
        result[...] = destination
    if given_out is not None:
        result = given_out
    else:
        if given_dtype is not None and given_dtype != result.dtype and given_out is None:
            result = result.astype(given_dtype)
        if moved_from is not None:
            result = np.moveaxis(result, -1, moved_from)
    if not return_info:
        return result
    *report, mode, used_chroma, noise, candidates = chosen
    modes = {number: name for name, number in _COLOUR_MODES.items()}
    return result, DenoiseInfo(*report, modes[mode], used_chroma, noise, candidates)


def denoise_sequence(
    frames: np.ndarray,
    temporal: int = 2,
    sigma: Optional[float] = None,
    template: Optional[int] = None,
    search: Optional[int] = None,
    threads: Optional[int] = None,
    rounding: str = "nearest",
) -> np.ndarray:
    """Denoise a sequence of frames (a video, a time-lapse, an image series) temporally.

    Each frame is denoised with the search window spread over the ``temporal`` frames before
    and after it (fewer at the sequence's ends: only those that exist), patches staying 2-D:
    a still part of the scene finds its matches in every frame around it. The bytes are those
    of the ``nlmeans`` command's ``--temporal`` on a y4m stream of the same frames (mono for
    (T, H, W)); the exact definition is in the project's docs/temporal.md.

    Parameters
    ----------
    frames : numpy.ndarray of uint8, uint16 or float32 (or float64), shape (T, H, W) grey or
        (T, H, W, C), C 1 to 4 (colour filtered jointly for 3 and 4 channels, alpha copied).
        The dtypes are filtered as ``denoise`` filters them (float frames as their 16-bit
        levels). Any strides (other layouts are copied first).
    temporal : int, 0 to 50
        The frames searched before and after each one; 0 denoises each frame alone.
    sigma : float >= 0, optional
        Filter strength in the frames' units, as for ``denoise`` (8-bit or 16-bit levels, or
        float values); None estimates it once, from the first frame and, where the window
        holds more than one frame, the one frame after it (as the command does for a stream:
        ``nlmeans_estimate_noise_frame``, which compares a frame with its nearest neighbour on
        each side only, so that fine texture is not taken for noise), with the windows chosen
        from that estimate. A frame with neighbours takes
        the library's temporal choice (nlmeans_temporal_choice: a smaller search in each frame
        than ``denoise``, larger patches for grey frames), for a given sigma too. uint16 frames
        give the bytes of a 16-bit stream (``mono16``); for samples of 10 or 12 bits the
        command's strength is its ``--sigma`` times (2^bits - 1) / 255, which ``sigma`` can be
        given as.
    template, search, threads, rounding
        As for ``denoise``.

    Returns
    -------
    A new array of the frames' shape and dtype.
    """
    if not isinstance(frames, np.ndarray):
        raise TypeError(
            f"nlmeans.denoise_sequence: frames must be a numpy array, not {type(frames).__name__}"
        )
    given_dtype = frames.dtype
    frames = _native(frames)
    if frames.dtype not in _SAMPLE_DTYPES:
        raise TypeError(
            f"nlmeans.denoise_sequence: frames have dtype {given_dtype}, not uint8, uint16, "
            f"float32 or float64"
        )
    if frames.ndim not in (3, 4) or frames.shape[0] < 1:
        raise ValueError(
            f"nlmeans.denoise_sequence: frames have shape {frames.shape}, not (T, H, W) or "
            f"(T, H, W, C) with T >= 1"
        )
    if isinstance(temporal, bool) or not isinstance(temporal, (int, np.integer)) or not (
        0 <= temporal <= 50
    ):
        raise ValueError(
            f"nlmeans.denoise_sequence: temporal={temporal!r} must be a whole number 0 ... 50"
        )
    if rounding not in _ROUNDINGS:
        raise ValueError(
            f"nlmeans.denoise_sequence: rounding must be 'nearest' or 'truncate', not {rounding!r}"
        )
    source = np.require(frames, requirements=["C", "A"])
    result = np.empty_like(source)
    chosen_sigma = _sigma_option(sigma, "denoise_sequence")
    windows = (_int_option("template", template, "denoise_sequence"),
               _int_option("search", search, "denoise_sequence"))
    workers = _int_option("threads", threads, "denoise_sequence")
    count = source.shape[0]
    for t in range(count):
        first, last = max(0, t - temporal), min(count - 1, t + temporal)
        window = [source[f] for f in range(first, last + 1)]
        report = _nlmeans.denoise_frame(window, t - first, result[t], chosen_sigma, *windows,
                                        workers, _ROUNDINGS[rounding])
        if chosen_sigma is None:
            # The first frame's automatic choice holds for the whole sequence.
            chosen_sigma, windows = report[0], (report[1], report[2])
    return result if result.dtype == given_dtype else result.astype(given_dtype)


def estimate_noise(image: np.ndarray, threads: Optional[int] = None,
                   channel_axis: Optional[int] = -1) -> float:
    """Estimate the standard deviation of Gaussian noise in an image.

    The estimate ``denoise`` uses when ``sigma`` is None, in the image's units (8-bit or
    16-bit levels, or float values of [0, 1]), from the image's flattest regions; alpha is
    ignored. The dtypes are those of ``denoise``. ``image`` and ``channel_axis`` as for
    ``denoise`` (a dask array goes to ``nlmeans.dask.estimate_noise``, which reads it chunk
    by chunk); ``threads`` None (or 0) uses every CPU, and the estimate does not depend on
    it. Images smaller than 3 x 3 pixels give 0.
    """
    if _is_lazy(image):
        return _lazy_call(image, channel_axis, "estimate_noise",
                          lambda module, lazy: module.estimate_noise(lazy))
    image, _ = _channels_last(image, channel_axis, "image", "estimate_noise")
    image, direct = _pixels(_native(image), "image", "estimate_noise")
    workers = _int_option("threads", threads, "estimate_noise")
    return _nlmeans.estimate_noise(_interleaved(image, direct), workers)


def default_windows(sigma: float, channels: int) -> Tuple[int, int]:
    """The (template, search) window sides ``denoise`` chooses for sigma and a channel
    count (1 to 4) when ``template`` and ``search`` are None."""
    return _nlmeans.default_windows(
        float(sigma), _int_option("channels", channels, "default_windows")
    )
