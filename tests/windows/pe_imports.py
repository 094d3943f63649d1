#!/usr/bin/env python3
"""What a 64-bit Windows program imports, read from its PE import directory
itself (objdump's text differs between binutils versions): one DLL:FUNCTION
line per import, #ORDINAL for one imported by number. Exit status 1 when the
file is not a PE32+ program or its import directory cannot be read.
Usage: pe_imports.py FILE.exe"""
import struct
import sys

PE32_PLUS = 0x20B
IMPORT_DIRECTORY = 1
ORDINAL_FLAG = 1 << 63


def imports(data):
    """(dll, function) for every import of the PE32+ image in data."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != PE32_PLUS:
        raise ValueError("not a PE32+ image")
    directory_rva, _ = struct.unpack_from("<II", data, optional + 112 + 8 * IMPORT_DIRECTORY)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"address {rva:#x} lies in no section")

    def text(rva):
        at = offset(rva)
        return data[at:data.index(b"\0", at)].decode("ascii")

    found = []
    at = offset(directory_rva)
    while True:
        lookup, _, _, name, first = struct.unpack_from("<IIIII", data, at)
        if name == 0:
            return found
        dll = text(name)
        thunk = offset(lookup or first)
        while True:
            (entry,) = struct.unpack_from("<Q", data, thunk)
            if entry == 0:
                break
            found.append((dll, f"#{entry & 0xFFFF}" if entry & ORDINAL_FLAG else text((entry & 0x7FFFFFFF) + 2)))
            thunk += 8
        at += 20


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("Usage: ")[1])
    try:
        with open(sys.argv[1], "rb") as f:
            found = imports(f.read())
    except (OSError, ValueError, struct.error, UnicodeDecodeError) as e:
        print(f"pe_imports.py: {sys.argv[1]}: {e}", file=sys.stderr)
        sys.exit(1)
    for dll, function in found:
        print(f"{dll}:{function}")


if __name__ == "__main__":
    main()
