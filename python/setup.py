# SPDX-License-Identifier: Apache-2.0
# The wheel carries a native library, so it is tagged for a platform
# (py3-none-<platform>): pure Python over ctypes, no Python ABI to match.
#
# A wheel that carries its own TBB needs nothing from the system but glibc
# and the C++ run time, so it is tagged manylinux_2_<N>, N being the newest
# GLIBC_2.N symbol version any ELF file in it needs (read with readelf, never
# set by hand). One that relies on the system's TBB stays linux_<arch>.
import pathlib
import re
import subprocess

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel

# pip knows no manylinux tag below glibc 2.17 on x86-64.
MANYLINUX_FLOOR = 17


def glibc_minor_needed(files):
    newest = 0
    for path in files:
        out = subprocess.run(["readelf", "--version-info", "--wide", str(path)],
                             check=True, capture_output=True, text=True).stdout
        for minor in re.findall(r"Name: GLIBC_2\.(\d+)", out):
            newest = max(newest, int(minor))
    return newest


def elf_files(folder):
    return [p for p in sorted(folder.iterdir())
            if p.is_file() and p.read_bytes()[:4] == b"\x7fELF"]


class PlatformDistribution(Distribution):
    # The library inside makes the package platform-specific: its files go
    # to the wheel's root (platlib), not to a .data/purelib folder.
    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        _, _, platform = super().get_tag()
        package = pathlib.Path(__file__).resolve().parent / "lumbyte"
        if platform.startswith("linux_") and list(package.glob("libtbb.so.*")):
            minor = glibc_minor_needed(elf_files(package))
            arch = platform[len("linux_"):]
            platform = f"manylinux_2_{max(minor, MANYLINUX_FLOOR)}_{arch}"
        return "py3", "none", platform


setup(distclass=PlatformDistribution, cmdclass={"bdist_wheel": PlatformWheel})
