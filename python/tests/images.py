"""Small noisy test images: shapes, edges and flat parts, so that the filter's choices matter."""

import numpy as np


def noisy_image(height: int, width: int, channels: int = 3, noise: float = 12.0, seed: int = 1):
    """A uint8 image of shape (H, W) for channels 0, else (H, W, channels); the last channel
    of 2- and 4-channel images is an alpha ramp that uses every byte value it can."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    colours = max(1, min(channels, 3) if channels != 2 else 1)
    planes = []
    for c in range(colours):
        plane = 60 + 100 * (x / max(width, 1)) + 40 * c
        plane += 70 * (((x // 7) + (y // 5) + c) % 2)
        plane += 50 * ((x - width / 2) ** 2 + (y - height / 2) ** 2 < (min(height, width) / 3) ** 2)
        planes.append(plane + rng.normal(0, noise, (height, width)))
    image = np.clip(np.rint(np.stack(planes, axis=-1)), 0, 255).astype(np.uint8)
    if channels in (2, 4):
        alpha = ((np.arange(height * width) * 37) % 256).reshape(height, width, 1)
        image = np.concatenate([image, alpha.astype(np.uint8)], axis=-1)
    return image[..., 0] if channels == 0 else image
