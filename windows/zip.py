#!/usr/bin/env python3
# Writes the release zip, the same bytes for the same inputs: members in the
# order given, one time stamp for all (from EPOCH, in UTC), fixed attributes,
# deflated at level 9; text members (.txt, .bat) with Windows line ends.
# Usage: zip.py OUTPUT EPOCH NAME=PATH...
import os
import sys
import time
import zipfile

TEXT_SUFFIXES = (".txt", ".bat")
FILE_MODE = 0o644 << 16


def main():
    output, epoch, members = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    # DOS time stamps start in 1980 and count every two seconds
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(output + ".new", "w") as archive:
        for member in members:
            name, path = member.split("=", 1)
            with open(path, "rb") as f:
                data = f.read()
            if name.endswith(TEXT_SUFFIXES):
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = FILE_MODE
            info.create_system = 0
            archive.writestr(info, data, compresslevel=9)
    os.replace(output + ".new", output)


main()
