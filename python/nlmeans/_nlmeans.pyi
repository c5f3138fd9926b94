# Types of the compiled module; the documented interface is in __init__.py.
from typing import Callable, List, Optional, Tuple

import numpy as np

def denoise(
    source: np.ndarray,
    destination: np.ndarray,
    sigma: Optional[float],
    template_size: int,
    search_size: int,
    threads: int,
    jpeg_quality: int,
    rounding: int,
    colour_mode: int,
    chroma_sigma: float,
    choice: int,
    progress: Optional[Callable[[int, int], object]],
    jpeg_steps: Optional[List[List[int]]] = ...,
    jpeg_components: List[List[int]] = ...,
) -> Tuple[float, int, int, int, int, float, int, float, float, int]: ...
def denoise_frame(
    frames: List[np.ndarray],
    current: int,
    destination: np.ndarray,
    sigma: Optional[float],
    template_size: int,
    search_size: int,
    threads: int,
    rounding: int,
) -> Tuple[float, int, int, int, int, float]: ...
def estimate_noise(source: np.ndarray, threads: int) -> float: ...
def default_windows(sigma: float, channels: int) -> Tuple[int, int]: ...
def check_pixels(array: np.ndarray, name: str, function: str) -> bool: ...
def status_message(status: int) -> str: ...
def version() -> str: ...
def cpu_count() -> int: ...
def choice_crops(width: int, height: int) -> List[Tuple[int, int, int, int]]: ...
def measured_choice(
    crops: np.ndarray,
    width: int,
    height: int,
    noise_estimate: float,
    template_size: int,
    search_size: int,
    jpeg_quality: int,
    rounding: int,
    threads: int,
    colour_mode: int,
    chroma_sigma: float,
    jpeg_steps: Optional[List[List[int]]] = ...,
    jpeg_components: List[List[int]] = ...,
) -> Tuple[float, int, int, int, float]: ...
def tile_halo(
    sigma: Optional[float],
    template_size: int,
    search_size: int,
    channels: int,
    jpeg_quality: int,
    noise_estimate: float,
    dtype: object = "uint8",
    jpeg_steps: Optional[List[List[int]]] = ...,
    jpeg_components: List[List[int]] = ...,
) -> int: ...
def denoise_tile(
    source: np.ndarray,
    destination: np.ndarray,
    image_width: int,
    image_height: int,
    x: int,
    y: int,
    sigma: Optional[float],
    template_size: int,
    search_size: int,
    threads: int,
    shared_cpus: int,
    jpeg_quality: int,
    rounding: int,
    colour_mode: int,
    chroma_sigma: float,
    noise_estimate: float,
    jpeg_steps: Optional[List[List[int]]] = ...,
    jpeg_components: List[List[int]] = ...,
) -> Tuple[float, int, int, int, int, float]: ...
def noise_halo() -> int: ...
def noise_statistics(
    source: np.ndarray,
    image_width: int,
    image_height: int,
    x: int,
    y: int,
    width: int,
    height: int,
    threads: int,
) -> bytes: ...
def noise_merge(a: bytes, b: bytes) -> bytes: ...
def noise_from_statistics(statistics: bytes) -> float: ...
