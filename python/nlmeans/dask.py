"""Non-local means on Dask arrays: chunk by chunk, on any Dask scheduler, with the bytes of
one ``nlmeans.denoise`` call on the whole array.

    >>> import dask.array as da
    >>> import nlmeans.dask
    >>> image = da.from_zarr("scene.zarr")               # (H, W) or (H, W, C): uint8, uint16, float32
    >>> clean = nlmeans.dask.denoise(image)               # lazy; sigma estimated first
    >>> clean.to_zarr("clean.zarr")

Each chunk is denoised by one task that reads its region and the halo of pixels the filter
reads (``halo``) in one slice when the array comes straight from an object that slices (Zarr,
HDF5, a memory-mapped file, a numpy array in this process's memory), else takes its chunk and its neighbours' edges and copies out its
region and halo; the library mirrors the image at the whole array's edges, not at the
chunk's, so the stitched result equals the whole-array call byte for byte. With ``sigma=None`` the noise
estimate is computed first (``estimate_noise``, one pass over the array, merged exactly from
per-chunk statistics) and the automatic choices are made from it, as ``nlmeans.denoise`` makes
them from the same estimate.

This module needs Dask (``pip install nlmeans[dask]``); ``import nlmeans`` does not import it.
"""

import sys
import threading
from bisect import bisect_right
from typing import Dict, List, Optional, Tuple

import dask
import dask.array as da
import numpy as np
from dask.array.core import getter, getter_inline, getter_nofancy
from dask.array.overlap import ensure_minimum_chunksize
from dask.base import tokenize
from dask.core import istask
from dask.delayed import Delayed
from dask.highlevelgraph import HighLevelGraph
from dask.optimization import SubgraphCallable
from dask.utils import apply

from . import (_CHOICES, _COLOUR_MODES, _ROUNDINGS, _colour_options, _int_option,
               _jpeg_tables_option, _nlmeans, _sigma_option)
from .jpeg_tables import JpegTables

__all__ = ["denoise", "estimate_noise", "halo"]


# The sample types a chunk's call takes as they are (nlmeans.denoise converts float64 to
# float32 first; a lazy array is left to the caller to convert, so its result keeps its dtype).
_DTYPES = (np.dtype(np.uint8), np.dtype(np.uint16), np.dtype(np.float32))


class _Layout:
    """Where the axes of an image, or of a stack of images along axis 0, are."""

    def __init__(self, array: da.Array, frames: bool, function: str):
        if not isinstance(array, da.Array):
            raise TypeError(
                f"nlmeans.dask.{function}: array must be a dask array, not {type(array).__name__}"
                " (nlmeans.denoise takes numpy arrays)"
            )
        if array.dtype not in _DTYPES:
            raise TypeError(
                f"nlmeans.dask.{function}: array has dtype {array.dtype}; uint8, uint16 or "
                f"float32 is needed (no conversion is made: convert it first)"
            )
        lead = 1 if frames else 0
        ndim = array.ndim - lead
        if ndim not in (2, 3) or (ndim == 3 and not 1 <= array.shape[-1] <= 4):
            wanted = "(N, H, W) or (N, H, W, C)" if frames else "(H, W) or (H, W, C)"
            raise ValueError(
                f"nlmeans.dask.{function}: array has shape {array.shape}; {wanted} with C "
                f"from 1 to 4 is needed"
            )
        if any(side == 0 for side in array.shape):
            raise ValueError(f"nlmeans.dask.{function}: array has shape {array.shape}")
        self.frames = frames
        self.y, self.x = lead, lead + 1
        self.channels = array.shape[-1] if ndim == 3 else 1
        self.height, self.width = array.shape[self.y], array.shape[self.x]
        self.count = array.shape[0] if frames else 1
        self.dtype = array.dtype

    def prepared(self, array: da.Array) -> da.Array:
        """array with the channels in one chunk (a tile's call needs all of a pixel's)."""
        if array.ndim == self.x + 2 and len(array.chunks[-1]) > 1:
            return array.rechunk(array.chunks[:-1] + ((array.shape[-1],),))
        return array


def _starts(array: da.Array) -> List[Tuple[int, ...]]:
    """Along each axis, where each chunk begins, and the axis's length last."""
    return [tuple(int(v) for v in np.cumsum((0,) + c)) for c in array.chunks]


def _chunk_sources(array: da.Array) -> Dict[Tuple[int, ...], object]:
    """For each chunk index, what a task takes to have the chunk: the task that reads it when
    the array is read straight from a source (a store, a file, an object with slicing: its
    layer depends only on layers without dependencies), so that every task needing the chunk
    reads it itself and no whole chunk waits in memory between tasks; else the chunk's key."""
    graph = array.__dask_graph__()
    layer = getattr(graph, "layers", {}).get(array.name)
    dependencies = getattr(graph, "dependencies", {})
    direct = layer is not None and all(
        not dependencies.get(d) for d in dependencies.get(array.name, ()))
    sources = {}
    for index in np.ndindex(*array.numblocks):
        key = (array.name,) + index
        task = layer[key] if direct else None
        sources[index] = task if istask(task) else key
    return sources


def _layer_graph(name: str, graph: Dict, array: da.Array) -> HighLevelGraph:
    """A graph layer whose tasks take `array`'s chunks (or read them themselves) with the
    layers it depends on, those its reading tasks depend on included."""
    out = HighLevelGraph.from_collections(name, graph, dependencies=[array])
    below = set(out.dependencies.get(array.name, ()))
    if below:
        out = HighLevelGraph(out.layers, {**out.dependencies, name: out.dependencies[name] | below})
    return out


# The functions with which dask.array reads a chunk from an object that slices (from_array,
# from_zarr): getter(source, index, ...).
_GETTERS = (getter, getter_inline, getter_nofancy)


def _calls_getter(function) -> bool:
    """Whether a task's function reads a slice of its first argument, its second argument the
    index: one of dask.array's getters, or a fused subgraph of one getter call taking those two."""
    if function in _GETTERS:
        return True
    if not isinstance(function, SubgraphCallable) or len(function.dsk) != 1:
        return False
    (body,) = function.dsk.values()
    inputs = list(function.inkeys)
    if not isinstance(body, tuple) or len(body) < 3 or len(inputs) != 2:
        return False
    if body[0] is apply:
        body = (body[1],) + tuple(body[2])
    return body[0] in _GETTERS and list(body[1:3]) == inputs


class _Reads(dict):
    """For each chunk index the read of that chunk as (function, source, index), with the
    graph entries the reads take their source from (`inputs`) beside the array's own."""

    def __init__(self, inputs: Optional[Dict] = None):
        super().__init__()
        self.inputs = inputs or {}


def _sliced(source: np.ndarray, index: Tuple[slice, ...]) -> np.ndarray:
    return source[index]


def _root(array: np.ndarray) -> np.ndarray:
    while isinstance(array.base, np.ndarray):
        array = array.base
    return array


def _memory_readers(array: da.Array) -> Optional[_Reads]:
    """For an array that `da.from_array` made of one numpy array (its chunks are views of that
    array, held in the graph), under a scheduler that shares this process's memory: reads of
    any region as a view of the whole array, so that a task takes its region and halo with no
    copy and no task for its neighbours' edges. None when a chunk is not such a view, or when a
    distributed client is in use: every task would then send the whole array to its worker."""
    graph = array.__dask_graph__()
    layer = getattr(graph, "layers", {}).get(array.name)
    if layer is None or getattr(graph, "dependencies", {}).get(array.name) or \
            _host_threads() is not None:
        return None
    starts = _starts(array)
    first = layer.get((array.name,) + (0,) * array.ndim)
    if type(first) is not np.ndarray or first.dtype != array.dtype:
        return None
    origin, root = first.__array_interface__["data"][0], _root(first)
    cuts = {}
    for index in np.ndindex(*array.numblocks):
        chunk = layer.get((array.name,) + index)
        cut = tuple(slice(s[i], s[i + 1]) for s, i in zip(starts, index))
        if (type(chunk) is not np.ndarray or chunk.dtype != first.dtype
                or chunk.shape != tuple(c.stop - c.start for c in cut)
                or chunk.strides != first.strides or _root(chunk) is not root
                or chunk.__array_interface__["data"][0]
                != origin + sum(c.start * step for c, step in zip(cut, first.strides))):
            return None
        cuts[index] = cut
    # The chunks tile the array with one layout in one buffer, so the whole array is that
    # layout from the first chunk's first pixel.
    whole = np.lib.stride_tricks.as_strided(first, array.shape, first.strides, writeable=False)
    key = "nlmeans-memory-" + array.name
    readers = _Reads({key: whole})
    for index, cut in cuts.items():
        readers[index] = (_sliced, key, cut)
    return readers


def _region_readers(array: da.Array, sources: Dict) -> Optional[Dict]:
    """For an array read straight from an object that slices (a memory-mapped file, a Zarr or
    HDF5 array, or a numpy array in this process's memory), for each chunk index the read of
    that chunk as (function, source, index): a task may then read any region, its chunk grown
    by a halo, in one slice of the source, with no task for its neighbours' edges and nothing
    sent between tasks. None when any chunk is read otherwise."""
    memory = _memory_readers(array)
    if memory is not None:
        return memory
    readers = _Reads()
    for index, task in sources.items():
        if not (istask(task) and len(task) == 3 and _calls_getter(task[0])
                and isinstance(task[2], tuple) and len(task[2]) == array.ndim
                and all(isinstance(s, slice) and s.step in (None, 1) for s in task[2])):
            return None
        readers[index] = task
    return readers


class _Neighbours:
    """Each chunk of a prepared array with the chunks its region grown by `halo` (clipped at
    the image's edges) touches. Read straight from an object that slices
    (`_region_readers`), one task per chunk reads its region and halo in one slice. Else one
    task per chunk takes its own chunk and the edges of the others (strips `halo` wide, cut by
    one task per chunk, so that only the strips wait for the neighbours and travel between
    workers) and copies out its region and halo; no slicing or concatenating tasks come
    between. A chunk read straight from another source is read by its two tasks themselves
    (`_chunk_sources`)."""

    def __init__(self, array: da.Array, layout: _Layout, halo: int):
        self.array, self.layout, self.halo = array, layout, halo
        self.starts = _starts(array)
        self.sources = _chunk_sources(array)
        self.readers = _region_readers(array, self.sources)

    def _reach(self, axis: int, index: int) -> Tuple[int, int, list]:
        """Along an axis: the region's start and length, and the (chunk, first, end) pieces
        of the region grown by the halo, each within its chunk."""
        starts = self.starts[axis]
        start, end = starts[index], starts[index + 1]
        low, high = max(0, start - self.halo), min(starts[-1], end + self.halo)
        first, last = bisect_right(starts, low) - 1, bisect_right(starts, high - 1) - 1
        pieces = [(i, max(low, starts[i]) - starts[i], min(high, starts[i + 1]) - starts[i])
                  for i in range(first, last + 1)]
        return start, end - start, pieces

    def _read(self, index: Tuple[int, ...]) -> Tuple:
        """The chunk's region and halo read in one slice of the source, as one part with its
        rows and columns (its halo clipped where the image ends)."""
        ay, ax = self.layout.y, self.layout.x
        function, source, cut = self.readers[index]
        cut = list(cut)
        spans = []
        for axis in (ay, ax):
            low = max(0, self.starts[axis][index[axis]] - self.halo)
            high = min(self.starts[axis][-1], self.starts[axis][index[axis] + 1] + self.halo)
            cut[axis] = slice(low, high)
            spans.append([(True, 0, high - low)])
        return [[(function, source, tuple(cut))]], spans[0], spans[1]

    def tasks(self, name: str, function, *arguments) -> Dict:
        """The graph: for each chunk index, (function, inputs, rows, columns, at, size,
        first frame, *arguments), the inputs a nested list of the keys of the chunk itself
        and of its neighbours' edges (or of the one read of its region and halo)."""
        ay, ax = self.layout.y, self.layout.x
        edges = name + "-edges"
        graph = {}
        if self.readers is None:
            for index in np.ndindex(*self.array.numblocks):
                graph[(edges,) + index] = (_edges, self.sources[index], self.halo, ay)
        for index in np.ndindex(*self.array.numblocks):
            y, h, rows = self._reach(ay, index[ay])
            x, w, columns = self._reach(ax, index[ax])
            if self.readers is None:
                keys = [[self.sources[index] if (r, c) == (index[ay], index[ax]) else
                         (edges,) + index[:ay] + (r, c) + index[ax + 1:] for c, _, _ in columns]
                        for r, _, _ in rows]
                rows = [(r == index[ay], a, b) for r, a, b in rows]
                columns = [(c == index[ax], a, b) for c, a, b in columns]
            else:
                keys, rows, columns = self._read(index)
            first = self.starts[0][index[0]] if self.layout.frames else 0
            graph[(name,) + index] = (function, keys, rows, columns, (y, x), (h, w), first,
                                      *arguments)
        if self.readers is not None:
            graph.update(self.readers.inputs)
        return graph


def _edges(chunk: np.ndarray, halo: int, lead: int) -> Tuple[np.ndarray, ...]:
    """The strips along a chunk's four sides that its neighbours' halos can reach: top,
    bottom, left, right (the whole chunk when it is not wider than the halo)."""
    before = (slice(None),) * lead
    h, w = chunk.shape[lead], chunk.shape[lead + 1]
    rows, columns = min(halo, h), min(halo, w)
    return tuple(np.array(chunk[before + cut]) for cut in (
        (slice(0, rows),), (slice(h - rows, h),),
        (slice(None), slice(0, columns)), (slice(None), slice(w - columns, w))))


def _piece(part, row: Tuple[bool, int, int], column: Tuple[bool, int, int], lead: int):
    """The rows and columns of a chunk that a neighbour's halo takes, from the chunk itself or
    from its edges: a neighbour in another row of chunks takes rows within the top or bottom
    strip, one in the same row columns within the left or right strip."""
    before = (slice(None),) * lead
    (own_row, a, b), (own_column, c, d) = row, column
    if own_row and own_column:
        return part[before + (slice(a, b), slice(c, d))]
    top, bottom, left, right = part
    if not own_row:
        height, strip = left.shape[lead], top.shape[lead]
        rows, shift = (top, 0) if b <= strip else (bottom, height - strip)
        return rows[before + (slice(a - shift, b - shift), slice(c, d))]
    width, strip = top.shape[lead + 1], left.shape[lead + 1]
    columns, shift = (left, 0) if d <= strip else (right, width - strip)
    return columns[before + (slice(a, b), slice(c - shift, d - shift))]


def _assembled(parts: list, rows: list, columns: list, lead: int) -> np.ndarray:
    """The region and halo of one chunk, from the chunk and its neighbours' edges: a view when
    the chunk holds it all, else one copy."""
    if len(rows) == 1 and len(columns) == 1:
        return _piece(parts[0][0], rows[0], columns[0], lead)
    pieces = [[_piece(part, row, column, lead) for part, column in zip(line, columns)]
              for line, row in zip(parts, rows)]
    sample = pieces[0][0]
    height = sum(line[0].shape[lead] for line in pieces)
    width = sum(piece.shape[lead + 1] for piece in pieces[0])
    out = np.empty(sample.shape[:lead] + (height, width) + sample.shape[lead + 2:], sample.dtype)
    before = (slice(None),) * lead
    top = 0
    for line in pieces:
        left = 0
        for piece in line:
            h, w = piece.shape[lead], piece.shape[lead + 1]
            out[before + (slice(top, top + h), slice(left, left + w))] = piece
            left += w
        top += h
    return out


def _cut(frame: np.ndarray, layout: _Layout, at: Tuple[int, int], size: Tuple[int, int],
         start: Tuple[int, int], halo: int) -> np.ndarray:
    """The part of an assembled region that a tile at `at` of `size` reads with `halo`: the
    region grown by it, clipped at the image's edges; the assembled one begins at image pixel
    `start`."""
    (y, x), (h, w), (y0, x0) = at, size, start
    top, left = max(0, y - halo) - y0, max(0, x - halo) - x0
    bottom = min(layout.height, y + h + halo) - y0
    right = min(layout.width, x + w + halo) - x0
    part = frame[top:bottom, left:right]
    return part if _nlmeans.check_pixels(part, "array", "dask") else np.ascontiguousarray(part)


def _frames(block: np.ndarray, layout: _Layout) -> np.ndarray:
    return block if layout.frames else block[np.newaxis]


# Statistics


def _chunk_statistics(chunks, rows, columns, at, size, _first, layout, halo) -> List[bytes]:
    """The statistics of each frame of one chunk, in the frames' order (merged position by
    position)."""
    block = _frames(_assembled(chunks, rows, columns, layout.y), layout)
    start = (max(0, at[0] - halo), max(0, at[1] - halo))
    return [
        _nlmeans.noise_statistics(
            _cut(frame, layout, at, size, start, halo), layout.width, layout.height, at[1], at[0],
            size[1], size[0], 1,
        )
        for frame in block
    ]


def _merge_lists(*parts) -> List[bytes]:
    merged = parts[0]
    for part in parts[1:]:
        merged = [_nlmeans.noise_merge(x, y) for x, y in zip(merged, part)]
    return merged


def _estimates_of(statistics: List[bytes]) -> List[float]:
    return [_nlmeans.noise_from_statistics(s) for s in statistics]


def _joined(lists: List[List[float]]) -> List[float]:
    return [e for estimates in lists for e in estimates]


# Statistics merged per task: few enough levels that the scheduler's cost per task stays small,
# few enough inputs that a merging task holds little.
_MERGED_AT_ONCE = 8


def _merged(parts) -> Optional[List[bytes]]:
    """Statistics lists merged position by position; None stands for a part without blocks."""
    parts = [p for p in parts if p is not None]
    return _merge_lists(*parts) if parts else None


def _statistics_of(source: np.ndarray, layout: _Layout, at: Tuple[int, int],
                   size: Tuple[int, int], start: Tuple[int, int], halo: int) -> Optional[List[bytes]]:
    """The statistics of each frame of `source` (frames first; its first pixel is image pixel
    `start`) for the region at `at` of `size`, None for an empty region."""
    if size[0] <= 0 or size[1] <= 0:
        return None
    return [
        _nlmeans.noise_statistics(_cut(frame, layout, at, size, start, halo), layout.width,
                                  layout.height, at[1], at[0], size[1], size[0], 1)
        for frame in source
    ]


def _inner(layout: _Layout, at: Tuple[int, int], size: Tuple[int, int], halo: int):
    """The part of a chunk whose statistics the chunk's own pixels give: the chunk less `halo`
    on each side where another chunk lies (the seams there are measured from both sides)."""
    (y, x), (h, w) = at, size
    top, left = (halo if y > 0 else 0), (halo if x > 0 else 0)
    bottom = halo if y + h < layout.height else 0
    right = halo if x + w < layout.width else 0
    return (y + top, x + left), (h - top - bottom, w - left - right)


def _chunk_noise(chunk: np.ndarray, at, size, layout: _Layout, halo: int):
    """One chunk's part of the estimate, from the chunk alone: the statistics of its inner
    part, and the strips twice the halo wide along its four sides for the seams."""
    block = _frames(chunk, layout)
    inner_at, inner_size = _inner(layout, at, size, halo)
    reach = 2 * halo
    return (_statistics_of(block, layout, inner_at, inner_size, at, halo),
            np.array(block[:, :reach]), np.array(block[:, -reach:]),
            np.array(block[:, :, :reach]), np.array(block[:, :, -reach:]))


def _row_noise(parts: list, y: int, height: int, starts: Tuple[int, ...], layout: _Layout,
               halo: int):
    """A row of chunks' part: their statistics with those of the seams between them (each
    from the two strips beside it), and the row's top and bottom strips."""
    (inner_y, _), (inner_height, _) = _inner(layout, (y, 0), (height, layout.width), halo)
    statistics = [part[0] for part in parts]
    for i in range(1, len(parts)):
        seam = starts[i]
        source = np.concatenate([parts[i - 1][4], parts[i][3]], axis=2)
        statistics.append(_statistics_of(source, layout, (inner_y, seam - halo),
                                         (inner_height, 2 * halo), (y, seam - 2 * halo), halo))
    return (_merged(statistics), np.concatenate([part[1] for part in parts], axis=2),
            np.concatenate([part[2] for part in parts], axis=2))


def _seam_noise(above, below, seam: int, layout: _Layout, halo: int, earlier):
    """The statistics of the rows down to `below`: those of the seam between two rows of
    chunks, the lower row's and the `earlier` rows' (the upper row's for the first seam)."""
    source = np.concatenate([above[2], below[1]], axis=1)
    statistics = _statistics_of(source, layout, (seam - halo, 0), (2 * halo, layout.width),
                                (seam - 2 * halo, 0), halo)
    return _merged([statistics, below[0], above[0] if earlier is None else earlier])


def _seamed(array: da.Array, halo: int) -> bool:
    """Whether every chunk is at least twice the halo along the image's axes where the
    array has more than one chunk, as the seams need."""
    return all(len(c) == 1 or min(c) >= 2 * halo for c in array.chunks)


def _lazy_estimates(array: da.Array, layout: _Layout) -> Delayed:
    """Each frame's noise estimate, lazily, in one graph layer: one task per chunk measures
    the chunk less a seam along the sides where other chunks lie (reading the chunk itself
    when it comes straight from a source), one task per row of chunks the seams between them
    from the strips beside them, and one task per seam between rows merges the rows above it
    so far: a chain, so that one merged part is held at a time (statistics are an eighth of
    the pixels' bytes until merged, then at most a fortieth) and the rows are read in order."""
    halo = _nlmeans.noise_halo()
    array = layout.prepared(array)
    name = "nlmeans-estimate-" + tokenize(array, halo)
    ay, ax = layout.y, layout.x
    starts, sources = _starts(array), _chunk_sources(array)
    if not _seamed(array, halo) or _region_readers(array, sources) is not None:
        return _lazy_neighbour_estimates(array, layout, halo, name)
    graph: Dict = {}
    for index in np.ndindex(*array.numblocks):
        at = (starts[ay][index[ay]], starts[ax][index[ax]])
        size = (array.chunks[ay][index[ay]], array.chunks[ax][index[ax]])
        graph[(name + "-chunk",) + index] = (_chunk_noise, sources[index], at, size, layout, halo)
    groups = range(array.numblocks[0]) if layout.frames else [None]
    rows, columns = array.numblocks[ay], array.numblocks[ax]
    tail = (0,) * (array.ndim - ax - 1)
    finals = []
    for group in groups:
        lead = () if group is None else (group,)
        for r in range(rows):
            parts = [(name + "-chunk",) + lead + (r, c) + tail for c in range(columns)]
            graph[(name + "-row",) + lead + (r,)] = (
                _row_noise, parts, starts[ay][r], array.chunks[ay][r], starts[ax], layout, halo)
        earlier = None
        for r in range(1, rows):
            key = (name + "-seam",) + lead + (r,)
            graph[key] = (_seam_noise, (name + "-row",) + lead + (r - 1,),
                          (name + "-row",) + lead + (r,), starts[ay][r], layout, halo, earlier)
            earlier = key
        if rows == 1:
            graph[(name,) + lead] = (_row_estimates, (name + "-row",) + lead + (0,))
        else:
            graph[(name,) + lead] = (_estimates_of, earlier)
        finals.append((name,) + lead)
    graph[name] = (_joined, finals)
    return Delayed(name, _layer_graph(name, graph, array))


def _row_estimates(row) -> List[float]:
    return _estimates_of(row[0])


def _lazy_neighbour_estimates(array: da.Array, layout: _Layout, halo: int, name: str) -> Delayed:
    """The estimate from one task per chunk that measures the chunk from its region and the
    noise halo (read in one slice from a source that slices, else taken from its neighbours'
    edges). The chunks' statistics are merged a few at a time, in the chunks' order, and the
    merged parts in a chain: the merged statistics, which grow to a fortieth of an 8-bit
    image's bytes, are held once and not beside several others of their size as in a tree."""
    graph = _Neighbours(array, layout, halo).tasks(name + "-chunk", _chunk_statistics, layout, halo)
    groups: Dict[int, list] = {}
    for key in [k for k in graph if k[0] == name + "-chunk"]:
        groups.setdefault(key[1] if layout.frames else 0, []).append(key)
    finals = []
    for group in sorted(groups):
        chunks, parts = groups[group], []
        for i in range(0, len(chunks), _MERGED_AT_ONCE):
            batch = chunks[i : i + _MERGED_AT_ONCE]
            if len(batch) > 1:
                graph[(name + "-part", group, i)] = (_merge_lists,) + tuple(batch)
            parts.append(batch[0] if len(batch) == 1 else (name + "-part", group, i))
        merged = parts[0]
        for i in range(1, len(parts)):
            graph[(name + "-chain", group, i)] = (_merge_lists, merged, parts[i])
            merged = (name + "-chain", group, i)
        graph[(name, group)] = (_estimates_of, merged)
        finals.append((name, group))
    graph[name] = (_joined, finals)
    return Delayed(name, _layer_graph(name, graph, array))


def estimate_noise(array: da.Array, frames: bool = False):
    """The noise estimate of a Dask array, as ``nlmeans.estimate_noise`` gives it for the whole
    array (with ``frames=True`` a numpy array of one estimate per frame along axis 0).

    Computed now, in one pass over the array: each chunk's statistics, merged exactly.
    """
    layout = _Layout(array, frames, "estimate_noise")
    (estimates,) = dask.compute(_lazy_estimates(array, layout))
    return np.array(estimates) if frames else estimates[0]


# Denoising


def halo(sigma: Optional[float], template: Optional[int] = None, search: Optional[int] = None,
         channels: int = 1, estimate: Optional[float] = None, jpeg_quality: Optional[int] = None,
         dtype=np.uint8, jpeg_tables: Optional[JpegTables] = None) -> int:
    """The pixels around a chunk that its result depends on, on every side: half the search
    window plus half the template plus one, for the windows that these settings choose (with
    ``sigma`` None, the windows chosen from ``estimate``, the whole image's noise estimate, in
    the units of the image's ``dtype``; ``jpeg_tables`` as for ``nlmeans.denoise``)."""
    return _nlmeans.tile_halo(
        _sigma_option(sigma, "dask.halo"),
        _int_option("template", template, "dask.halo"),
        _int_option("search", search, "dask.halo"),
        _int_option("channels", channels, "dask.halo"),
        _int_option("jpeg_quality", jpeg_quality, "dask.halo"),
        -1.0 if estimate is None else float(estimate),
        np.dtype(dtype).name,
        *_jpeg_tables_option(jpeg_tables, "dask.halo"),
    )


def _distributed():
    """The distributed package if this process has imported it: a client or a worker exists
    only then, and a process without either need not pay for importing it."""
    return sys.modules.get("distributed")


def _host_threads() -> Optional[Dict[str, int]]:
    """The worker threads on each host of the distributed cluster in use, if any."""
    distributed = _distributed()
    if distributed is None:
        return None
    try:
        client = distributed.get_client()
    except ValueError:
        return None
    hosts: Dict[str, int] = {}
    for worker in client.scheduler_info()["workers"].values():
        hosts[worker["host"]] = hosts.get(worker["host"], 0) + int(worker["nthreads"])
    return hosts


def _cpu_share(hosts: Optional[Dict[str, int]]) -> int:
    """The CPUs of this machine that the chunks this process runs may share: all of them under
    the threaded (or synchronous) scheduler; in a distributed worker process, its threads'
    part of the host's CPUs among all worker threads on the host."""
    cpus = _nlmeans.cpu_count()
    distributed = _distributed()
    try:
        worker = distributed.get_worker() if distributed is not None else None
    except ValueError:
        worker = None
    if worker is None:
        return cpus
    host = worker.address.split("://")[-1].rsplit(":", 1)[0]
    mine = worker.state.nthreads
    on_host = (hosts or {}).get(host, mine)
    return max(1, round(cpus * mine / max(mine, on_host)))


def _chunk_threads(requested: int, hosts) -> Tuple[int, int]:
    """The library's threads for a chunk and the shared budget they come from: a given count
    as it is; else up to the process's share of the CPUs, drawn from one budget by every chunk
    of the process (each running chunk holds at least one, and a chunk takes more while
    others finish, so the last chunks do not leave CPUs idle)."""
    if requested:
        return requested, 0
    share = _cpu_share(hosts)
    return share, share


def _denoise_chunk(chunks, rows, columns, at, size, first, layout, params, hosts):
    settings, sigmas, windows, colours, estimates, halos, deepest, tables = params
    threads, jpeg_quality, rounding = settings[2:5]
    workers, shared = _chunk_threads(threads, hosts)
    block = _frames(_assembled(chunks, rows, columns, layout.y), layout)
    start = (max(0, at[0] - deepest), max(0, at[1] - deepest))
    out = np.empty((len(block),) + size + block.shape[3:], layout.dtype)
    for i, frame in enumerate(block):
        n = first + i
        part = _cut(frame, layout, at, size, start, halos[n])
        _nlmeans.denoise_tile(
            part, out[i], layout.width, layout.height, at[1], at[0], sigmas[n], windows[n][0],
            windows[n][1], workers, shared, jpeg_quality, rounding, colours[n][0], colours[n][1],
            estimates[n], *tables,
        )
    return out if layout.frames else out[0]


def _temporal_block(block, starts, lengths, count, radius, reach, options, hosts, tasks,
                    block_id=None):
    """The frames of one chunk along axis 0, each searched over the frames `radius` before
    and after it that exist (the overlap holds them)."""
    if block_id is None:  # dask probing the function with an empty block
        return np.empty((0,) * block.ndim, block.dtype)
    sigma, template, search, threads, rounding = options
    first, length = starts[block_id[0]], lengths[block_id[0]]
    held = max(0, first - reach)  # the frame the block starts with
    if not threads:
        share = _cpu_share(hosts)
        at_once = 1 if threading.current_thread() is threading.main_thread() else min(tasks, share)
        threads = max(1, share // max(1, at_once))
    out = np.empty((length,) + block.shape[1:], block.dtype)
    for i in range(length):
        t = first + i
        low, high = max(0, t - radius), min(count - 1, t + radius)
        window = [block[f - held] for f in range(low, high + 1)]
        _nlmeans.denoise_frame(window, t - low, out[i], sigma, template, search, threads, rounding)
    return out


def _denoise_temporal(array: da.Array, layout: _Layout, radius: int, sigma: Optional[float],
                      template: int, search: int, threads: int, rounding: int) -> da.Array:
    """nlmeans.denoise_sequence of a stack, lazily: whole frames in chunks along axis 0, each
    chunk with the `radius` frames before and after it. Read straight from an object that
    slices, a chunk of whole frames reads them and its neighbouring frames in one slice;
    else the frames come from Dask's overlap along axis 0."""
    whole_frames = all(len(c) == 1 for c in array.chunks[1:])
    readers = _region_readers(array, _chunk_sources(array)) if whole_frames else None
    if readers is not None:
        prepared = array
    else:
        chunks = [array.chunks[0]] + [(side,) for side in array.shape[1:]]
        if len(chunks[0]) > 1 and min(chunks[0]) < radius:
            chunks[0] = ensure_minimum_chunksize(min(radius, layout.count), chunks[0])
        prepared = array.rechunk(tuple(chunks))
    if sigma is None:
        # As denoise_sequence does: the first frame's automatic choice holds for every frame.
        head = np.ascontiguousarray(prepared[: min(layout.count, radius + 1)].compute())
        chosen = _nlmeans.denoise_frame(list(head), 0, np.empty(head.shape[1:], head.dtype), None,
                                        template, search, threads, rounding)
        sigma, template, search = chosen[0], chosen[1], chosen[2]
    lengths = prepared.chunks[0]
    starts = [int(v) for v in np.cumsum((0,) + tuple(lengths[:-1]))]
    options = (sigma, template, search, threads, rounding)
    hosts = _host_threads()
    meta = np.empty((0,) * prepared.ndim, layout.dtype)
    if readers is not None:
        name = "nlmeans-temporal-" + tokenize(prepared, radius, options)
        graph = {}
        for index, (function, source, cut) in readers.items():
            first = starts[index[0]]
            low = max(0, first - radius)
            high = min(layout.count, first + lengths[index[0]] + radius)
            read = (function, source, (slice(low, high),) + tuple(cut[1:]))
            graph[(name,) + index] = (_temporal_block, read, starts, lengths, layout.count, radius,
                                      radius, options, hosts, len(lengths), index)
        graph.update(readers.inputs)
        return da.Array(_layer_graph(name, graph, prepared), name, prepared.chunks, meta=meta)
    depth = {axis: 0 for axis in range(prepared.ndim)}
    if len(prepared.chunks[0]) > 1:
        depth[0] = radius
    return da.map_overlap(
        _temporal_block,
        prepared,
        depth=depth,
        boundary="none",
        trim=False,
        allow_rechunk=False,
        dtype=layout.dtype,
        chunks=prepared.chunks,
        meta=meta,
        starts=starts,
        lengths=lengths,
        count=layout.count,
        radius=radius,
        reach=depth[0],
        options=options,
        hosts=hosts,
        tasks=len(lengths),
    )


def denoise(
    array: da.Array,
    sigma: Optional[float] = None,
    template: Optional[int] = None,
    search: Optional[int] = None,
    threads: Optional[int] = None,
    frames: bool = False,
    jpeg_quality: Optional[int] = None,
    rounding: str = "nearest",
    colour_mode: str = "auto",
    chroma_sigma: Optional[float] = None,
    temporal: int = 0,
    choice: str = "measured",
    jpeg_tables: Optional[JpegTables] = None,
) -> da.Array:
    """Denoise a Dask array by non-local means, chunk by chunk.

    Parameters
    ----------
    array : dask.array.Array of uint8, uint16 or float32
        (H, W) grey or (H, W, C) with C 1 to 4 channels last; with ``frames=True``
        (N, H, W) or (N, H, W, C), N frames each denoised alone. Any chunks: the channels
        are gathered into one chunk; a chunk takes its halo from as many neighbours as it
        reaches.
    sigma, template, search, jpeg_quality, rounding, colour_mode, chroma_sigma, choice, jpeg_tables
        As for ``nlmeans.denoise``. With ``sigma`` None the noise estimate of the whole
        array (of each frame) is computed first, in one pass, and with ``choice="measured"``
        (the default) the crops the measured choice tries its candidates on are read in it,
        as the whole call reads them.
    threads : int, optional
        The library's threads per chunk. None shares the CPUs among the chunks the
        scheduler runs at once: every running chunk has one thread, and the CPUs left over
        (the process's share of the machine's: all of them under the threaded scheduler,
        a worker process's part of its host's on a cluster) go to the chunks still running
        as others finish, so that the machine is neither oversubscribed nor idle at the end.
    frames : bool
        Treat axis 0 as a stack of independent frames.
    temporal : int, 0 to 50
        With ``frames=True``: search each frame's window over the ``temporal`` frames
        before and after it too, with the bytes of ``nlmeans.denoise_sequence`` (whose
        automatic sigma is the first frame's). Frames are then kept whole in each chunk.

    Returns
    -------
    A lazy Dask array with the input's shape and chunks (channels in one chunk); its
    bytes equal ``nlmeans.denoise`` of the whole computed array (of each frame), with the
    same keywords.
    """
    layout = _Layout(array, frames, "denoise")
    given = _sigma_option(sigma, "dask.denoise")
    if rounding not in _ROUNDINGS:
        raise ValueError(
            f"nlmeans.dask.denoise: rounding must be 'nearest' or 'truncate', not {rounding!r}"
        )
    if choice not in _CHOICES:
        raise ValueError(f"nlmeans.dask.denoise: choice must be 'measured' or 'table', not {choice!r}")
    settings = (
        _int_option("template", template, "dask.denoise"),
        _int_option("search", search, "dask.denoise"),
        _int_option("threads", threads, "dask.denoise"),
        _int_option("jpeg_quality", jpeg_quality, "dask.denoise"),
        _ROUNDINGS[rounding],
    ) + _colour_options(colour_mode, chroma_sigma, "dask.denoise")
    tables = _jpeg_tables_option(jpeg_tables, "dask.denoise")
    if isinstance(temporal, bool) or not isinstance(temporal, (int, np.integer)) or not (
        0 <= temporal <= 50
    ):
        raise ValueError(f"nlmeans.dask.denoise: temporal={temporal!r} must be a whole number 0 ... 50")
    if temporal:
        if not frames:
            raise ValueError("nlmeans.dask.denoise: temporal needs frames=True (axis 0 in time)")
        if settings[3] or settings[5] or settings[6] or jpeg_tables is not None:
            raise ValueError(
                "nlmeans.dask.denoise: jpeg_quality, jpeg_tables, colour_mode and chroma_sigma "
                "do not apply with temporal"
            )
        return _denoise_temporal(array, layout, int(temporal), given, settings[0], settings[1],
                                 settings[2], settings[4])
    estimates = [-1.0] * layout.count
    sigmas = [given] * layout.count
    windows = [(settings[0], settings[1])] * layout.count
    colours = [(settings[5], settings[6])] * layout.count
    if given is None:
        # As the whole call measures it: candidates tried on crops at fixed positions, read
        # from the array in the estimate's pass; the tiles then take the choice (colour mode
        # included) as given settings.
        measured = _CHOICES[choice] == _CHOICES["measured"]
        wanted = [_lazy_estimates(array, layout)] + ([_crops(array, layout)] if measured else [])
        computed = dask.compute(*wanted)
        estimates = computed[0]
        if measured:
            for n, chosen in enumerate(_measured_choices(computed[1], layout, estimates, settings,
                                                         tables)):
                sigmas[n], windows[n] = chosen[0], (chosen[1], chosen[2])
                if chosen[3] == _COLOUR_MODES["luma-chroma"]:
                    colours[n] = (chosen[3], chosen[4])
    halos = [
        halo(sigmas[n], windows[n][0], windows[n][1], layout.channels,
             None if sigmas[n] is not None else estimates[n], jpeg_quality, layout.dtype,
             jpeg_tables)
        for n in range(layout.count)
    ]
    deepest = max(halos)
    prepared = layout.prepared(array)
    params = (settings, sigmas, windows, colours, estimates, halos, deepest, tables)
    name = "nlmeans-denoise-" + tokenize(prepared, params)
    graph = _Neighbours(prepared, layout, deepest).tasks(
        name, _denoise_chunk, layout, params, _host_threads())
    return da.Array(_layer_graph(name, graph, prepared), name,
                    prepared.chunks, meta=np.empty((0,) * prepared.ndim, layout.dtype))


def _crops(array: da.Array, layout: _Layout):
    """The crops the measured choice tries its candidates on, of each frame, stacked: read by
    one task per frame straight from an object that slices, else sliced from the array."""
    rects = _nlmeans.choice_crops(layout.width, layout.height)
    readers = _region_readers(array, _chunk_sources(array))
    if readers is not None:
        function, source, _ = next(iter(readers.values()))
        name = "nlmeans-crops-" + tokenize(array, rects)
        graph = {}
        for n in range(layout.count):
            lead = (slice(n, n + 1),) if layout.frames else ()
            reads = [(function, source, lead + (slice(y, y + h), slice(x, x + w))
                      + (slice(None),) * (array.ndim - layout.x - 1)) for x, y, w, h in rects]
            graph[(name, n)] = (_concatenated_crops, reads, layout.frames)
        graph[name] = (np.stack, [(name, n) for n in range(layout.count)])
        graph.update(readers.inputs)
        return Delayed(name, _layer_graph(name, graph, array))
    parts = []
    for n in range(layout.count):
        frame = array[n] if layout.frames else array
        parts.append(da.concatenate([frame[y : y + h, x : x + w] for x, y, w, h in rects]))
    return da.stack(parts)


def _concatenated_crops(reads: list, frames: bool) -> np.ndarray:
    return np.concatenate([read[0] if frames else read for read in reads])


def _measured_choices(crops: np.ndarray, layout: _Layout, estimates: List[float], settings,
                      tables):
    """Each frame's measured choice (sigma, template, search, colour mode, chroma sigma) from
    its crops (tables: a JPEG file's, as _jpeg_tables_option gives them)."""
    template, search, threads, jpeg_quality, rounding, colour_mode, chroma_sigma = settings
    return [
        _nlmeans.measured_choice(np.ascontiguousarray(crops[n]), layout.width, layout.height,
                                 estimates[n], template, search, jpeg_quality, rounding, threads,
                                 colour_mode, chroma_sigma, *tables)
        for n in range(layout.count)
    ]
