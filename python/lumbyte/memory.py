# SPDX-License-Identifier: Apache-2.0
"""How much memory this process may use: the least of the machine's memory,
its address-space limit (ulimit -v, prlimit --as) and its cgroup's memory
limit, each of which ends a run that goes beyond it."""

import os

try:
    import resource
except ImportError:  # not on every platform
    resource = None


def physical():
    try:
        return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (ValueError, OSError, AttributeError):
        return None


def address_space():
    """What the address-space limit leaves: the limit less what the
    process maps already (its libraries, its threads' stacks)."""
    if resource is None:
        return None
    soft, _ = resource.getrlimit(resource.RLIMIT_AS)
    if soft == resource.RLIM_INFINITY:
        return None
    return max(soft - mapped(), 0)


def mapped():
    """The bytes of address space this process maps now (0 if unknown)."""
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, IndexError):
        return 0


def cgroup(root="/sys/fs/cgroup"):
    """The memory limit of this process's cgroup (v2, else v1), or None."""
    try:
        with open("/proc/self/cgroup") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    for line in lines:
        _, controllers, path = line.split(":", 2)
        if controllers == "":
            candidates = [os.path.join(root, path.lstrip("/"), "memory.max")]
        elif "memory" in controllers.split(","):
            candidates = [os.path.join(root, "memory", path.lstrip("/"),
                                       "memory.limit_in_bytes")]
        else:
            continue
        for candidate in candidates:
            try:
                with open(candidate) as f:
                    text = f.read().strip()
            except OSError:
                continue
            if text.isdigit() and int(text) < 1 << 60:
                return int(text)
    return None


def limits():
    """[(bytes, what)] of every limit that applies, least first."""
    found = [(physical(), "this machine's memory"),
             (address_space(), "what the process's address-space limit "
                               "(ulimit -v) leaves"),
             (cgroup(), "its cgroup's memory limit")]
    return sorted((n, what) for n, what in found if n)


def usable():
    """The bytes this process may use at most, or None if unknown."""
    found = limits()
    return found[0][0] if found else None


def limiting():
    """(bytes, what) of the least limit, or (None, None)."""
    found = limits()
    return found[0] if found else (None, None)


def byte_size(n):
    """`n` bytes for a message: 512 bytes, 1.5 KiB, 2.0 GiB."""
    for unit in ("bytes", "KiB", "MiB", "GiB", "TiB", "PiB"):
        if n < 1024:
            break
        n /= 1024
    else:
        unit = "EiB"
    return f"{n:.0f} bytes" if unit == "bytes" else f"{n:.1f} {unit}"
