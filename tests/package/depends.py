#!/usr/bin/env python3
"""A package's Depends against the libraries its programs link, by meaning
rather than by package names, which change between Debian releases (Debian 13
calls Allegro's runtime liballegro4.4t64, which provides liballegro4.4):
every library a program needs comes from a package on this machine that a
clause of Depends accepts, by its own name or a name it provides, and every
clause accepts the package of one of those libraries. Everything is read
from dpkg's fields and the programs' ELF headers.

usage: depends.py [--versioned SONAME]... DEPENDS ARCH PROGRAM...
  ARCH: the package's architecture; each SONAME given must be among the
  programs' libraries, its clause with a version bound.
Prints each library with its package and clause; "FAIL: ..." and status 1
for each mismatch.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf  # noqa: E402

OPERATORS = {"<<": "lt", "<=": "le", "=": "eq", ">=": "ge", ">>": "gt"}


def relations(text):
    """[(name, operator or None, version or None)] of one clause's alternatives or a Provides list."""
    out = []
    for part in text.split("|"):
        part = part.strip()
        if not part:
            continue
        name, _, bound = part.partition("(")
        name = name.strip().split(":")[0]
        if bound:
            operator, version = bound.rstrip(") ").split()
            out.append((name, operator, version))
        else:
            out.append((name, None, None))
    return out


def version_holds(version, operator, wanted):
    return subprocess.run(["dpkg", "--compare-versions", version, OPERATORS[operator], wanted]).returncode == 0


def query(package, fields):
    """dpkg's fields of an installed package, or None."""
    got = subprocess.run(["dpkg-query", "-W", "-f", "\t".join("${%s}" % f for f in fields), package],
                         capture_output=True, text=True)
    return got.stdout.split("\t") if got.returncode == 0 else None


def owner(soname, multiarch):
    """The installed package that ships SONAME in the architecture's library directories."""
    got = subprocess.run(["dpkg-query", "-S", f"*/{multiarch}/{soname}"], capture_output=True, text=True)
    for line in got.stdout.splitlines():
        packages, _, path = line.rpartition(": ")
        if path.startswith("/") and not line.startswith("diversion "):
            return packages.split(", ")[0]
    return None


def accepts(clause, package, version, provides):
    """True when one of the clause's alternatives is met by the package, itself or as a name it provides."""
    offered = [(package.split(":")[0], "=", version)] + relations(provides.replace(",", "|"))
    for name, operator, wanted in clause:
        for have, have_operator, have_version in offered:
            if name != have:
                continue
            if operator is None:
                return True
            if have_operator == "=" and version_holds(have_version, operator, wanted):
                return True
    return False


def main():
    args, versioned = sys.argv[1:], []
    while len(args) > 1 and args[0] == "--versioned":
        versioned.append(args[1])
        args = args[2:]
    if len(args) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    depends, arch, programs = args[0], args[1], args[2:]
    multiarch = subprocess.run(["dpkg-architecture", "-a", arch, "-qDEB_HOST_MULTIARCH"],
                               capture_output=True, text=True, check=True).stdout.strip()
    texts = [c.strip() for c in depends.split(",") if c.strip()]
    clauses = [relations(t) for t in texts]
    failures = []
    used = set()
    sonames = []
    for program in programs:
        for soname in elf.read(open(program, "rb").read())[2]:
            if soname not in sonames:
                sonames.append(soname)
    for soname in sonames:
        package = owner(soname, multiarch)
        if package is None:
            failures.append(f"{soname}: no installed package ships it for {arch}")
            continue
        if ":" not in package:
            package += f":{arch}"
        version, provides = query(package, ["Version", "Provides"])
        met = [i for i, c in enumerate(clauses) if accepts(c, package, version, provides)]
        print(f"{soname}: {package} {version}; {', '.join(texts[i] for i in met) or 'no clause'}")
        if not met:
            failures.append(f"{soname}: no clause of Depends accepts {package} {version}")
        elif soname in versioned and not any(all(op for _, op, _ in clauses[i]) for i in met):
            failures.append(f"{soname}: Depends accept {package} without a version bound")
        used.update(met)
    for soname in versioned:
        if soname not in sonames:
            failures.append(f"the programs do not link {soname}")
    for i, text in enumerate(texts):
        if i not in used:
            failures.append(f"'{text}' is the package of none of the programs' libraries")
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
