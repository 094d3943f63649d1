#!/usr/bin/env python3
"""A package's Depends against the libraries its programs link, by meaning
rather than by package names, which change between Debian releases (Debian 13
calls Allegro's runtime liballegro4.4t64, which provides liballegro4.4):
every library a program needs comes from a package on this machine that a
clause of Depends accepts, by its own name or a name it provides, and every
clause accepts the package of one of those libraries. Everything is read
from dpkg's fields and the programs' ELF headers.

usage: depends.py [--versioned SONAME]... [--catches] DEPENDS ARCH PROGRAM...
  ARCH: the package's architecture; each SONAME given must be among the
  programs' libraries, its clause with a version bound. --catches: the check
  must also fail five Depends made wrong in the first SONAME's clause.
Prints each library with its package and clause; "FAIL: ..." and status 1
for each mismatch.
"""
import os
import subprocess
import sys

# elf.py beside this one, without leaving its bytecode in the source tree
sys.dont_write_bytecode = True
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


def owners(sonames, multiarch):
    """{soname: the installed package that ships it in the architecture's library
    directories}, in one dpkg-query, which reads every package's file list."""
    got = subprocess.run(["dpkg-query", "-S"] + [f"*/{multiarch}/{s}" for s in sonames],
                         capture_output=True, text=True)
    found = {}
    for line in got.stdout.splitlines():
        packages, _, path = line.rpartition(": ")
        if path.startswith("/") and not line.startswith("diversion "):
            found.setdefault(os.path.basename(path), packages.split(", ")[0])
    return found


def facts(package):
    """(Version, Provides) of an installed package."""
    got = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${Provides}", package],
                         capture_output=True, text=True, check=True)
    version, provides = got.stdout.split("\t")
    return version, provides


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


def check(depends, libraries, versioned, say=print):
    """The failures of DEPENDS against [(soname, package, version, provides)]."""
    texts = [c.strip() for c in depends.split(",") if c.strip()]
    clauses = [relations(t) for t in texts]
    failures, used = [], set()
    for soname, package, version, provides in libraries:
        if package is None:
            failures.append(f"{soname}: no installed package ships it")
            continue
        met = [i for i, c in enumerate(clauses) if accepts(c, package, version, provides)]
        say(f"{soname}: {package} {version}; {', '.join(texts[i] for i in met) or 'no clause'}")
        if not met:
            failures.append(f"{soname}: no clause of Depends accepts {package} {version}")
        elif soname in versioned and not any(all(op for _, op, _ in clauses[i]) for i in met):
            failures.append(f"{soname}: Depends accept {package} without a version bound")
        used.update(met)
    for soname in versioned:
        if soname not in [library[0] for library in libraries]:
            failures.append(f"the programs do not link {soname}")
    for i, text in enumerate(texts):
        if i not in used:
            failures.append(f"'{text}' is the package of none of the programs' libraries")
    return failures


def wrong_variants(depends, libraries, soname):
    """Depends made wrong in the clause accepting SONAME's package: unversioned, its -dev
    package instead, a bound past the installed version, left out; and a clause too many."""
    texts = [c.strip() for c in depends.split(",") if c.strip()]
    _, package, version, provides = next(library for library in libraries if library[0] == soname)
    clause = next(t for t in texts if accepts(relations(t), package, version, provides))
    name = relations(clause)[0][0]

    def swap(new):
        return ", ".join(new if t == clause else t for t in texts)

    return [swap(name), swap(f"{name}-dev"), swap(f"{name} (>> {version})"),
            ", ".join(t for t in texts if t != clause), depends + ", timgm6mb-soundfont"]


def main():
    args, versioned, catches = sys.argv[1:], [], False
    while args and (args[0] == "--catches" or (args[0] == "--versioned" and len(args) > 1)):
        if args[0] == "--catches":
            catches, args = True, args[1:]
        else:
            versioned.append(args[1])
            args = args[2:]
    if len(args) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    depends, arch, programs = args[0], args[1], args[2:]
    multiarch = subprocess.run(["dpkg-architecture", "-a", arch, "-qDEB_HOST_MULTIARCH"],
                               capture_output=True, text=True, check=True).stdout.strip()
    sonames = []
    for program in programs:
        for soname in elf.read(open(program, "rb").read())[2]:
            if soname not in sonames:
                sonames.append(soname)
    found = owners(sonames, multiarch)
    libraries = []
    for soname in sonames:
        package = found.get(soname)
        if package is None:
            libraries.append((soname, None, None, None))
            continue
        if ":" not in package:
            package += f":{arch}"
        libraries.append((soname, package) + facts(package))
    failures = check(depends, libraries, versioned)
    if catches and not failures and versioned:
        for wrong in wrong_variants(depends, libraries, versioned[0]):
            caught = check(wrong, libraries, versioned, say=lambda _: None)
            print(f"a wrong Depends, {'caught' if caught else 'PASSED'}: {wrong}")
            if not caught:
                failures.append(f"the check passes a wrong Depends: {wrong}")
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
