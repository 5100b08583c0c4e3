"""Screenshots of the virtual display and the pixel questions scenarios ask of them."""

import struct
import subprocess
import zlib
from dataclasses import dataclass

from .failures import HarnessError


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


@dataclass(frozen=True)
class Box:
    x0: int
    y0: int
    x1: int   # exclusive
    y1: int

    @property
    def width(self):
        return self.x1 - self.x0

    @property
    def height(self):
        return self.y1 - self.y0


@dataclass(frozen=True)
class Image:
    width: int
    height: int
    rgb: bytes

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, width, height):
        """The part at (x, y) of that size, clipped to the image."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        if x1 <= x0 or y1 <= y0:
            return Image(0, 0, b"")
        rows = [self.rgb[3 * (row * self.width + x0):3 * (row * self.width + x1)] for row in range(y0, y1)]
        return Image(x1 - x0, y1 - y0, b"".join(rows))

    def matches(self, colour, tolerance=0):
        """Coordinates of the pixels within tolerance (per channel) of colour."""
        r, g, b = colour
        data, width = self.rgb, self.width
        if tolerance == 0:
            needle, i = bytes(colour), data.find(bytes(colour))
            while i >= 0:
                if i % 3 == 0:
                    yield (i // 3) % width, (i // 3) // width
                    i = data.find(needle, i + 3)
                else:
                    i = data.find(needle, i + 1)
            return
        for i in range(0, len(data), 3):
            if (abs(data[i] - r) <= tolerance and abs(data[i + 1] - g) <= tolerance
                    and abs(data[i + 2] - b) <= tolerance):
                yield (i // 3) % width, (i // 3) // width

    def count(self, colour, tolerance=0):
        return sum(1 for _ in self.matches(colour, tolerance))

    def bounds(self, colour, tolerance=0):
        """Bounding box of the pixels of that colour, or None when there are none."""
        xs, ys = [], []
        for x, y in self.matches(colour, tolerance):
            xs.append(x)
            ys.append(y)
        return Box(min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None

    def largest_blob(self, colour, tolerance=0):
        """(pixel count, Box) of the largest 4-connected area of that colour, or (0, None)."""
        todo = set(self.matches(colour, tolerance))
        best = (0, None)
        while todo:
            seed = todo.pop()
            stack, members = [seed], [seed]
            while stack:
                x, y = stack.pop()
                for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                    if n in todo:
                        todo.remove(n)
                        stack.append(n)
                        members.append(n)
            if len(members) > best[0]:
                xs = [m[0] for m in members]
                ys = [m[1] for m in members]
                best = (len(members), Box(min(xs), min(ys), max(xs) + 1, max(ys) + 1))
        return best


def decode_ppm(data):
    """Decodes a binary PPM (P6, maxval 255), the form `import ppm:-` writes."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maxval != 255:
        raise HarnessError(f"picture is not an 8-bit PPM ({magic!r}, maxval {maxval})")
    pixels = data[pos + 1:pos + 1 + 3 * width * height]
    if len(pixels) != 3 * width * height:
        raise HarnessError("picture is cut short")
    return Image(width, height, pixels)


def encode_png(image):
    """An RGB PNG of image (rows unfiltered: quick to write, fine for artefacts)."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    stride = 3 * image.width
    rows = b"".join(b"\0" + image.rgb[y * stride:(y + 1) * stride] for y in range(image.height))
    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def capture(env, path):
    """Takes a picture of the whole screen into path (PNG) and returns it decoded."""
    done = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env,
                          capture_output=True, timeout=30)
    if done.returncode != 0:
        raise HarnessError(f"import failed: {done.stderr.decode(errors='replace').strip()}")
    image = decode_ppm(done.stdout)
    path.write_bytes(encode_png(image))
    return image
