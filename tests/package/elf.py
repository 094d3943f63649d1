#!/usr/bin/env python3
"""What the package tests need of an ELF program, read from its headers
rather than from `file`'s or readelf's words.

usage: elf.py FILE -> "machine N" (e_machine: 62 x86-64, 183 aarch64),
                      "interp PATH" when it is dynamically linked,
                      "needed SONAME" per library it links
"""
import struct
import sys

PT_DYNAMIC, PT_INTERP, PT_LOAD = 2, 3, 1
DT_NULL, DT_NEEDED, DT_STRTAB = 0, 1, 5


def read(data):
    """(machine, interpreter or None, [needed sonames]) of a 64-bit little-endian ELF image."""
    if data[:4] != b"\x7fELF":
        raise ValueError("not an ELF file")
    if data[4] != 2 or data[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    machine, = struct.unpack_from("<H", data, 18)
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    headers = [struct.unpack_from("<II6Q", data, phoff + i * phentsize) for i in range(phnum)]
    loads = [(vaddr, offset, filesz) for kind, _, offset, vaddr, _, filesz, _, _ in headers if kind == PT_LOAD]

    def at(address):
        for vaddr, offset, filesz in loads:
            if vaddr <= address < vaddr + filesz:
                return offset + address - vaddr
        raise ValueError(f"address {address:#x} is in no loaded segment")

    def string(start):
        return data[start:data.index(b"\0", start)].decode()

    interp, needed = None, []
    for kind, _, offset, _, _, filesz, _, _ in headers:
        if kind == PT_INTERP:
            interp = data[offset:offset + filesz].rstrip(b"\0").decode()
        elif kind == PT_DYNAMIC:
            entries = [struct.unpack_from("<qQ", data, offset + i) for i in range(0, filesz, 16)]
            entries = entries[:next((i for i, (tag, _) in enumerate(entries) if tag == DT_NULL), len(entries))]
            strtab = at(next(value for tag, value in entries if tag == DT_STRTAB))
            needed = [string(strtab + value) for tag, value in entries if tag == DT_NEEDED]
    return machine, interp, needed


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    try:
        machine, interp, needed = read(open(sys.argv[1], "rb").read())
    except (OSError, ValueError, StopIteration, struct.error) as e:
        sys.exit(f"elf.py: {sys.argv[1]}: {e or 'no string table'}")
    print("machine", machine)
    if interp:
        print("interp", interp)
    for soname in needed:
        print("needed", soname)


if __name__ == "__main__":
    main()
