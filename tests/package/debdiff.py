#!/usr/bin/env python3
"""Where two Debian packages differ.

    debdiff.py A.deb B.deb   prints the first differing member of the ar
                             archive (and the entry of its tar, field by field),
                             then the other differences; status 0 when the two
                             are the same bytes, 1 when they differ
    debdiff.py --mtimes DEB  prints each distinct time of the ar members and
                             the entries of its tars, one a line
"""
import gzip
import io
import lzma
import sys
import tarfile

AR_MAGIC = b"!<arch>\n"
# the fields of an ar member header: name, offset, length
AR_FIELDS = (("name", 0, 16), ("date", 16, 12), ("uid", 28, 6), ("gid", 34, 6), ("mode", 40, 8))
# the header fields of a tar entry that a package's bytes depend on
TAR_FIELDS = ("name", "type", "mode", "uid", "gid", "uname", "gname", "mtime", "size", "linkname")
# differences listed after the first
MORE = 12


# the members of an ar archive: (header fields, data), in order
def ar_members(path):
    with open(path, "rb") as f:
        blob = f.read()
    if not blob.startswith(AR_MAGIC):
        raise ValueError(f"{path}: not an ar archive")
    members, at = [], len(AR_MAGIC)
    while at < len(blob):
        header = blob[at:at + 60]
        if len(header) < 60 or header[58:60] != b"`\n":
            raise ValueError(f"{path}: broken ar header at byte {at}")
        fields = {key: header[start:start + size].decode("ascii", "replace").strip()
                  for key, start, size in AR_FIELDS}
        fields["name"] = fields["name"].rstrip("/")
        size = int(header[48:58].decode("ascii").strip())
        members.append((fields, blob[at + 60:at + 60 + size]))
        at += 60 + size + (size & 1)
    return members


# the uncompressed bytes of a tar member, or None when it is no tar
def untar_bytes(name, data):
    if ".tar" not in name:
        return None
    if name.endswith(".xz"):
        return lzma.decompress(data)
    if name.endswith(".gz"):
        return gzip.decompress(data)
    if name.endswith(".tar"):
        return data
    return None


# the entries of a tar: (header fields, contents or None)
def tar_entries(raw):
    entries = []
    with tarfile.open(fileobj=io.BytesIO(raw), mode="r:") as tar:
        for info in tar:
            fields = {key: getattr(info, key) for key in TAR_FIELDS}
            fields["mode"] = oct(info.mode)
            fields["type"] = info.type.decode("ascii", "replace")
            contents = tar.extractfile(info).read() if info.isreg() else None
            entries.append((fields, contents))
    return entries


# "field a / b" for each header field that differs
def field_changes(a, b):
    return [f"{key} {a[key]} / {b[key]}" for key in a if a[key] != b.get(key)]


# the (head, data) items of two lists side by side, in order; an item that
# only one list has is noted in `found` as "<what> N (name) only in ..."
def paired(items_a, items_b, what, found):
    for index in range(max(len(items_a), len(items_b))):
        if index < len(items_a) and index < len(items_b):
            yield items_a[index], items_b[index]
            continue
        first = index < len(items_a)
        extra = (items_a if first else items_b)[index][0]["name"]
        found.append(f"{what} {index + 1} ({extra}) only in {'the first' if first else 'the second'}")


# every difference inside two tars of one member, in entry order
def tar_differences(member, raw_a, raw_b):
    found = []
    for pair in paired(tar_entries(raw_a), tar_entries(raw_b), f"{member}: entry", found):
        (head_a, body_a), (head_b, body_b) = pair
        label = head_a["name"] if head_a["name"] == head_b["name"] else f"{head_a['name']} / {head_b['name']}"
        changes = field_changes(head_a, head_b)
        if body_a != body_b:
            changes.append("contents")
        if changes:
            found.append(f"{member}: {label}: {', '.join(changes)}")
    if not found:
        found.append(f"{member}: the same entries, but the tar's bytes differ (padding or "
                     f"header fields not compared)" if raw_a != raw_b else
                     f"{member}: the same tar, compressed to other bytes")
    return found


# every difference between two packages, first differing member first
def differences(path_a, path_b):
    found = []
    for pair in paired(ar_members(path_a), ar_members(path_b), "member", found):
        (head_a, data_a), (head_b, data_b) = pair
        name = head_a["name"]
        changes = field_changes(head_a, head_b)
        if changes:
            found.append(f"{name}: ar header: {', '.join(changes)}")
        if data_a == data_b:
            continue
        raw_a, raw_b = untar_bytes(name, data_a), untar_bytes(head_b["name"], data_b)
        if raw_a is None or raw_b is None:
            found.append(f"{name}: contents")
        else:
            found.extend(tar_differences(name, raw_a, raw_b))
    return found


# the distinct times in a package: its ar members' and its tars' entries'
def mtimes(path):
    times = set()
    for head, data in ar_members(path):
        times.add(int(head["date"]))
        raw = untar_bytes(head["name"], data)
        if raw is not None:
            times.update(fields["mtime"] for fields, _ in tar_entries(raw))
    return sorted(times)


def main(argv):
    if len(argv) == 3 and argv[1] == "--mtimes":
        for stamp in mtimes(argv[2]):
            print(stamp)
        return 0
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = differences(argv[1], argv[2])
    with open(argv[1], "rb") as a, open(argv[2], "rb") as b:
        same = a.read() == b.read()
    if same:
        return 0
    if not found:
        found = ["the ar archives' bytes differ outside their members"]
    print(f"first difference: {found[0]}")
    for line in found[1:1 + MORE]:
        print(f"  also: {line}")
    if len(found) > 1 + MORE:
        print(f"  and {len(found) - 1 - MORE} more")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
