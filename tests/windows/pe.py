#!/usr/bin/env python3
"""What the release test needs of a Windows program, read from the PE file
itself rather than from a disassembler's listing, whose layout changes
between versions.

usage: pe.py headers EXE   -> "subsystem N", then "import DLL FUNCTION" per
                              imported function ("#N" for one by ordinal)
       pe.py manifest EXE  -> the application manifest's bytes (RT_MANIFEST)
"""
import struct
import sys

RT_MANIFEST = 24


class PE:
    """A PE image's sections and data directories, addressed by RVA."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        if magic not in (0x10B, 0x20B):
            raise ValueError(f"unknown optional header magic {magic:#x}")
        self.wide = magic == 0x20B
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        count_at = opt + (108 if self.wide else 92)
        count = struct.unpack_from("<I", data, count_at)[0]
        self.directories = [struct.unpack_from("<II", data, count_at + 4 + 8 * i) for i in range(count)]
        table = opt + optional_size
        self.sections = [struct.unpack_from("<8xIIII", data, table + 40 * i) for i in range(sections)]

    def offset(self, rva):
        """The file offset of an RVA inside one of the sections."""
        for size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                if rva - address >= raw_size:
                    raise ValueError(f"RVA {rva:#x} lies past its section's file data")
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imports(self):
        """(DLL, function) for every imported function, in the table's order."""
        rva, _ = self.directory(1)
        thunk_size, ordinal_flag = (8, 1 << 63) if self.wide else (4, 1 << 31)
        while rva:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if not (lookup or name or first):
                break
            dll = self.string(name)
            thunk = lookup or first
            while True:
                value = struct.unpack_from("<Q" if self.wide else "<I", self.data, self.offset(thunk))[0]
                if not value:
                    break
                yield dll, f"#{value & 0xFFFF}" if value & ordinal_flag else self.string((value & 0x7FFFFFFF) + 2)
                thunk += thunk_size
            rva += 20

    def resource(self, kind):
        """The bytes of the first resource of type `kind`, or None."""
        base, _ = self.directory(2)
        if not base:
            return None
        entry = self._entries(base, 0, kind)
        # type -> name -> language -> data
        for _ in range(2):
            if entry is None or not entry & 0x80000000:
                return None
            entry = self._entries(base, entry & 0x7FFFFFFF, None)
        if entry is None or entry & 0x80000000:
            return None
        data_rva, size = self.u32(base + entry), self.u32(base + entry + 4)
        start = self.offset(data_rva)
        return self.data[start:start + size]

    def _entries(self, base, directory, wanted):
        """The entry named by id `wanted` (the first one when None) of a resource directory."""
        named, ids = self.u16(base + directory + 12), self.u16(base + directory + 14)
        for i in range(named + ids):
            at = base + directory + 16 + 8 * i
            if wanted is None or self.u32(at) == wanted:
                return self.u32(at + 4)
        return None


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("headers", "manifest"):
        sys.exit(__doc__.split("\n\n")[1])
    try:
        pe = PE(open(sys.argv[2], "rb").read())
        if sys.argv[1] == "headers":
            print("subsystem", pe.subsystem)
            for dll, function in pe.imports():
                print("import", dll, function)
        else:
            manifest = pe.resource(RT_MANIFEST)
            if manifest is None:
                sys.exit(f"pe.py: {sys.argv[2]}: no manifest among its resources")
            sys.stdout.buffer.write(manifest)
    except (OSError, ValueError, struct.error) as e:
        sys.exit(f"pe.py: {sys.argv[2]}: {e}")


if __name__ == "__main__":
    main()
