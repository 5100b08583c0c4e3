"""Comparing rendered text in screenshots: ink masks and their likeness.

There is no OCR here; instead a text in the shell's window is compared with the
same text rendered by the same engine, fonts and style in a fixture page.
"""

from dataclasses import dataclass

from .screenshot import Box


def distance(a, b):
    return sum(abs(x - y) for x, y in zip(a, b))


@dataclass(frozen=True)
class Mask:
    width: int
    height: int
    bits: frozenset   # (x, y) of the ink pixels, relative to the mask's corner

    def __len__(self):
        return len(self.bits)


def ink_mask(image, box, background, threshold=120):
    """The pixels of image within box that differ clearly from the background,
    trimmed to their bounds (an empty mask when there are none)."""
    bits = set()
    for y in range(max(0, box.y0), min(image.height, box.y1)):
        for x in range(max(0, box.x0), min(image.width, box.x1)):
            if distance(image.pixel(x, y), background) > threshold:
                bits.add((x, y))
    if not bits:
        return Mask(0, 0, frozenset())
    x0 = min(x for x, _ in bits)
    y0 = min(y for _, y in bits)
    x1 = max(x for x, _ in bits) + 1
    y1 = max(y for _, y in bits) + 1
    return Mask(x1 - x0, y1 - y0, frozenset((x - x0, y - y0) for x, y in bits))


def likeness(a, b, shift=2):
    """Best intersection-over-union of the two masks over small offsets.

    The same text drawn at a different sub-pixel position differs only at its
    anti-aliased edges; a different text or missing glyphs differ throughout.
    """
    if not a.bits or not b.bits:
        return 0.0
    best = 0.0
    for dx in range(-shift, shift + 1):
        for dy in range(-shift, shift + 1):
            moved = {(x + dx, y + dy) for x, y in b.bits}
            union = len(a.bits | moved)
            best = max(best, len(a.bits & moved) / union)
    return best


def row_bands(image, box, background, threshold=120):
    """Runs of consecutive rows within box that hold a pixel clearly unlike the
    background, as Boxes spanning box's width, top to bottom."""
    plain = bytes(background) * box.width

    def inked(y):
        row = image.rgb[3 * (y * image.width + box.x0):3 * (y * image.width + box.x1)]
        if row == plain:
            return False
        return any(distance(row[i:i + 3], background) > threshold for i in range(0, len(row), 3))

    bands, start = [], None
    for y in range(box.y0, box.y1 + 1):
        if y < box.y1 and inked(y):
            if start is None:
                start = y
        elif start is not None:
            bands.append(Box(box.x0, start, box.x1, y))
            start = None
    return bands
