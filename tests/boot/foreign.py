"""Runs a command that executes another architecture's programs (an arm64
image's maintainer scripts in a chroot) through qemu-user, without adding a
binfmt_misc entry to this machine: the command runs as root of a user
namespace of its own whose ids are this machine's (0 to 65535, so files keep
their owners), in mount and PID namespaces of its own, with a binfmt_misc of
that namespace's own (Linux 6.7 and later) where qemu-user's entry for ARCH
(Debian's /usr/lib/binfmt.d/qemu-ARCH.conf) is the only one.

  foreign.py ARCH COMMAND [ARG...]

ARCH is qemu's name (aarch64). Exits with the command's status."""
import ctypes
import os
import sys

CLONE_NEWNS, CLONE_NEWUSER = 0x00020000, 0x10000000
IDS = 65536

qemu_arch, command = sys.argv[1], sys.argv[2:]
conf = f"/usr/lib/binfmt.d/qemu-{qemu_arch}.conf"
entry = next(line for line in open(conf) if line.startswith(":"))
libc = ctypes.CDLL(None, use_errno=True)

# the child enters the new user namespace; its ids can only be mapped from
# outside it, by this process, still root of the machine's namespace
ready_r, ready_w = os.pipe()
mapped_r, mapped_w = os.pipe()
child = os.fork()
if child == 0:
    os.close(ready_r)
    os.close(mapped_w)
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
        os.write(ready_w, b"!")
        sys.exit(f"foreign.py: unshare: {os.strerror(ctypes.get_errno())}")
    os.write(ready_w, b".")
    if os.read(mapped_r, 1) != b".":
        sys.exit(1)
    os.setgid(0)
    os.setuid(0)
    os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", "--propagation", "private", "sh", "-euc",
                          'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || { echo "foreign.py: '
                          'this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 on); '
                          'register qemu-user for it on the machine (binfmt-support)" >&2; exit 1; }\n'
                          'printf "%s" "$1" >/proc/sys/fs/binfmt_misc/register\n'
                          'shift; exec "$@"', "foreign", entry.strip(), *command])
os.close(ready_w)
os.close(mapped_r)
if os.read(ready_r, 1) != b".":
    os.waitpid(child, 0)
    sys.exit(1)
for name in ("uid_map", "gid_map"):
    with open(f"/proc/{child}/{name}", "w") as f:
        f.write(f"0 0 {IDS}\n")
os.write(mapped_w, b".")
_, status = os.waitpid(child, 0)
sys.exit(os.waitstatus_to_exitcode(status))
