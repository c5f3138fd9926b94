"""A JPEG file's quantisation tables, read from its header for ``nlmeans.denoise``."""
import os
from typing import NamedTuple, Tuple, Union

# Position k of a table in the file's (zigzag) order -> its place in natural (row-major) order.
_ZIGZAG = (
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
)
# Start-of-frame markers (every coding process); C4, C8 and CC are other segments.
_FRAMES = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}


class JpegTables(NamedTuple):
    """How a JPEG file quantised its samples, as ``read_jpeg_tables`` reads it.

    tables : the file's quantisation tables (up to four), each 64 steps in natural
        (row-major) order; a slot no component uses is empty.
    components : (table, h_sampling, v_sampling) for each component: one for a grey file,
        three (Y, Cb, Cr) for a colour one.
    """

    tables: Tuple[Tuple[int, ...], ...]
    components: Tuple[Tuple[int, int, int], ...]


def read_jpeg_tables(source: Union[str, os.PathLike, bytes]) -> JpegTables:
    """The quantisation tables of a JPEG file (a path, or the file's bytes), for the
    ``jpeg_tables`` keyword of ``nlmeans.denoise``.

    Only the header is read (up to the first scan). Raises ValueError for data that is not
    a JPEG file, a header that ends or breaks off early, a component whose table is missing,
    and files that are neither grey nor YCbCr (CMYK, or colour coded as RGB): their
    compression is not the one the tables describe to the filter.
    """
    data = source if isinstance(source, (bytes, bytearray, memoryview)) else None
    if data is None:
        with open(source, "rb") as fh:
            data = fh.read()
    data = bytes(data)
    where = "nlmeans.read_jpeg_tables"
    if data[:2] != b"\xff\xd8":
        raise ValueError(f"{where}: not a JPEG file (no start-of-image marker)")
    tables = {}
    frame = None
    # The colour space as libjpeg infers it: a JFIF marker means YCbCr; else Adobe's marker
    # says (transform 0: R, G, B); else the component identifiers. One component is grey.
    jfif = False
    adobe_transform = None
    i = 2
    while True:
        while i < len(data) and data[i] == 0xFF and i + 1 < len(data) and data[i + 1] == 0xFF:
            i += 1  # fill bytes
        if i + 4 > len(data) or data[i] != 0xFF:
            raise ValueError(f"{where}: the header breaks off before the first scan")
        marker = data[i + 1]
        if marker == 0x01 or 0xD0 <= marker <= 0xD7:
            i += 2
            continue
        if marker in (0xDA, 0xD9):  # the first scan, or the end of an image without one
            break
        length = data[i + 2] << 8 | data[i + 3]
        body = data[i + 4:i + 2 + length]
        if length < 2 or len(body) != length - 2:
            raise ValueError(f"{where}: the header breaks off before the first scan")
        if marker == 0xDB:
            j = 0
            while j < len(body):
                precision, slot = body[j] >> 4, body[j] & 15
                size = 128 if precision else 64
                if slot > 3 or precision > 1 or j + 1 + size > len(body):
                    raise ValueError(f"{where}: a malformed quantisation table")
                raw = body[j + 1:j + 1 + size]
                steps = [raw[2 * k] << 8 | raw[2 * k + 1] for k in range(64)] if precision \
                    else list(raw)
                natural = [0] * 64
                for k, step in enumerate(steps):
                    natural[_ZIGZAG[k]] = step
                tables[slot] = tuple(natural)
                j += 1 + size
        elif marker in _FRAMES:
            if len(body) < 6 or len(body) < 6 + 3 * body[5]:
                raise ValueError(f"{where}: a malformed frame header")
            frame = [(body[6 + 3 * c], body[7 + 3 * c] >> 4, body[7 + 3 * c] & 15,
                      body[8 + 3 * c]) for c in range(body[5])]
        elif marker == 0xE0 and body[:5] == b"JFIF\x00" and len(body) >= 14:
            jfif = True
        elif marker == 0xEE and body[:5] == b"Adobe" and len(body) >= 12:
            adobe_transform = body[11]
        i += 2 + length
    if frame is None:
        raise ValueError(f"{where}: no frame header before the first scan")
    rgb = len(frame) == 3 and not jfif and (
        adobe_transform == 0 if adobe_transform is not None
        else [c[0] for c in frame] == list(b"RGB"))
    if len(frame) not in (1, 3) or rgb:
        raise ValueError(f"{where}: a JPEG file of {len(frame)} components"
                         f"{' coded as RGB' if rgb else ''}; only grey and YCbCr files are read")
    for _, _, _, slot in frame:
        if slot not in tables:
            raise ValueError(f"{where}: a component uses table {slot}, which the header lacks")
    used = {slot for *_, slot in frame}
    count = max(used) + 1
    return JpegTables(tuple(tables[s] if s in used else () for s in range(count)),
                      tuple((slot, h, v) for _, h, v, slot in frame))
