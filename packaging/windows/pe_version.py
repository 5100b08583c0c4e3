#!/usr/bin/env python3
"""Reads the version resource of a Windows program (PE32+) on the build machine.

    pe_version.py <program.exe>        prints the string ProductVersion, e.g. 1.0.9-rc.1
    pe_version.py --fixed <program.exe> prints the four numbers of the file version

The resource is found through the PE's resource directory (type RT_VERSION, its
first name and language), not by searching the bytes: an installer carries other
programs, and their version resources must not be taken for its own.
"""
import struct
import sys

RT_VERSION = 16


class NotFound(Exception):
    pass


def version_resource(data):
    if data[:2] != b"MZ":
        raise NotFound("not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise NotFound("no PE header")
    sections, optional_size = struct.unpack_from("<HxxxxxxxxxxxxH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_size == 0:
        raise NotFound("no resources")
    table = optional + optional_size
    spans = []
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
        spans.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise NotFound("resource outside every section")

    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            yield struct.unpack_from("<II", data, directory + 16 + i * 8)

    def first_child(directory, wanted=None):
        for name, target in entries(directory):
            if wanted is None or name == wanted:
                return target
        raise NotFound("no version resource")

    level = first_child(base, RT_VERSION)
    for _ in range(2):  # the resource's name, then its language
        if not level & 0x80000000:
            raise NotFound("malformed resource directory")
        level = first_child(base + (level & 0x7FFFFFFF))
    data_rva, data_size = struct.unpack_from("<II", data, base + level)
    start = offset(data_rva)
    return data[start:start + data_size]


def children(block, start, end):
    """The (key, value bytes, value is text, children start, end) of the blocks in [start, end)."""
    while start + 6 <= end:
        length, value_length, text = struct.unpack_from("<HHH", block, start)
        if length == 0:
            break
        key_end = start + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[start + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if text else value_length
        yield key, block[value:value + value_bytes], text, (value + value_bytes + 3) & ~3, start + length
        start = (start + length + 3) & ~3


def read(path):
    with open(path, "rb") as f:
        block = version_resource(f.read())
    root = next(children(block, 0, len(block)))
    fixed = root[1]
    if len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise NotFound("no fixed file version")
    ms, ls = struct.unpack_from("<II", fixed, 8)
    numbers = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for key, _, _, start, end in children(block, root[3], root[4]):
        if key != "StringFileInfo":
            continue
        for _, _, _, table_start, table_end in children(block, start, end):
            for name, value, _, _, _ in children(block, table_start, table_end):
                strings.setdefault(name, value.decode("utf-16-le").rstrip("\0"))
    return numbers, strings


def main():
    args = sys.argv[1:]
    fixed = args[:1] == ["--fixed"]
    if fixed:
        args = args[1:]
    if len(args) != 1:
        sys.exit("usage: pe_version.py [--fixed] <program.exe>")
    try:
        numbers, strings = read(args[0])
    except (NotFound, struct.error, OSError) as error:
        sys.exit(f"pe_version.py: {args[0]}: {error}")
    if fixed:
        print(".".join(map(str, numbers)))
    elif "ProductVersion" in strings:
        print(strings["ProductVersion"])
    else:
        sys.exit(f"pe_version.py: {args[0]}: no ProductVersion text")


if __name__ == "__main__":
    main()
