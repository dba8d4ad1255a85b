#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The lumbyte command's default blocks, as ratios within one run (medians
of rounds whose order alternates; each job a process of its own, timed
until its output is on disk):

1. an 8 GiB uint16 .npy (4096 x 1024 x 1024) to .npy and to .tif, against
   cp of the same file;
2. --chunks smaller than the source's storage: a 1 GiB uint16 zarr array in
   chunks of 4 x 256 x 256 with --chunks 2,64,64, and a tiled TIFF page
   (16384 x 16384 in tiles of 512 x 512) with --chunks 512,512, each against
   the same job with the default blocks;
3. a CT series folder (int16 slices of 512 x 512, rescale and window in
   each file) and a float32 FITS cube (planes of 1024 x 1024, its default
   min-max window), each against the same values as an .npy with the same
   window (min,max for the cube), which shows what reading the format
   costs.

    python3 python/benchmarks/cli_bench.py [--quick] [--folder DIR]
                  [--benchmarks 1,2,3]
                  (with lumbyte and python3-dask, -zarr, -tifffile, and for
                  3. -pydicom and -astropy; needs
                  about 2.5 times the source's size free in DIR)
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

QUICK = "--quick" in sys.argv
COMMAND = [sys.executable, "-m", "lumbyte"]


def timed(argv, output):
    """Seconds until `argv` has run and `output` is on disk."""
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    fd = os.open(output, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    return time.perf_counter() - start


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.unlink(path)


def rounds(jobs, count):
    """Median seconds of each job over `count` rounds, order alternating;
    each job is (argv, output), its output removed after it."""
    times = {name: [] for name in jobs}
    names = list(jobs)
    for round_ in range(count):
        for name in (names if round_ % 2 == 0 else names[::-1]):
            argv, output = jobs[name]
            times[name].append(timed(argv, output))
            remove(output)
    return {name: statistics.median(t) for name, t in times.items()}


def report(title, t, against):
    print(title)
    for name, seconds in t.items():
        print(f"   {name:<34} {seconds / t[against]:5.2f}x {against}")


def big_npy(folder):
    planes = 256 if QUICK else 4096
    path = os.path.join(folder, "big.npy")
    x = np.lib.format.open_memmap(path, mode="w+", dtype=np.uint16,
                                  shape=(planes, 1024, 1024))
    rng = np.random.default_rng(0)
    noise = rng.integers(0, 65536, size=(16, 1024, 1024), dtype=np.uint16)
    for i in range(0, planes, 16):
        x[i:i + 16] = noise + np.uint16(i)
    x.flush()
    del x
    return path


def npy_against_cp(folder):
    source = big_npy(folder)
    size = os.path.getsize(source)
    out = {kind: os.path.join(folder, "out" + kind)
           for kind in (".npy", ".tif", ".copy")}
    jobs = {"cp": (["cp", source, out[".copy"]], out[".copy"]),
            "lumbyte to .npy": (COMMAND + [source, out[".npy"]], out[".npy"]),
            "lumbyte to .tif": (COMMAND + [source, out[".tif"]], out[".tif"])}
    t = rounds(jobs, 3)
    report(f"1. {size / 2**30:.1f} GiB uint16 .npy, {os.cpu_count()} cores "
           f"(cp took {t['cp']:.1f} s)", t, "cp")
    os.unlink(source)


def smaller_chunks(folder):
    import tifffile
    import zarr
    planes = 64 if QUICK else 512
    rng = np.random.default_rng(1)
    zpath = os.path.join(folder, "in.zarr")
    z = zarr.open_array(zpath, mode="w", shape=(planes, 1024, 1024),
                        chunks=(4, 256, 256), dtype=np.uint16)
    for i in range(0, planes, 16):
        z[i:i + 16] = rng.integers(0, 4096, size=(16, 1024, 1024),
                                   dtype=np.uint16)
    side = 4096 if QUICK else 16384
    tpath = os.path.join(folder, "in.tif")
    page = np.empty((side, side), dtype=np.uint16)
    for i in range(0, side, 1024):
        page[i:i + 1024] = rng.integers(0, 65536, size=(1024, side),
                                        dtype=np.uint16)
    tifffile.imwrite(tpath, page, tile=(512, 512), photometric="minisblack")
    del page
    for source, chunks, name in ((zpath, "2,64,64", "zarr"),
                                 (tpath, "512,512", "tiled TIFF page")):
        target = os.path.join(folder, "out.npy")
        jobs = {"default blocks": (COMMAND + [source, target], target),
                f"--chunks {chunks}": (COMMAND + [source, target, "--chunks",
                                                  chunks], target)}
        t = rounds(jobs, 3)
        report(f"2. {name} to .npy", t, "default blocks")


def ct_series(folder, values):
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import generate_uid
    series = os.path.join(folder, "series")
    os.mkdir(series)
    uid = generate_uid()
    for i, plane in enumerate(values):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
        ds = Dataset()
        ds.file_meta = meta
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SOPClassUID = meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
        ds.Modality, ds.SeriesInstanceUID = "CT", uid
        ds.InstanceNumber = i + 1
        ds.ImagePositionPatient = [0, 0, i]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.Rows, ds.Columns = plane.shape
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
        ds.PixelRepresentation = 1
        ds.RescaleSlope, ds.RescaleIntercept = 1, 0
        ds.WindowCenter, ds.WindowWidth = 40, 401  # (-160, 240)
        ds.PixelData = plane.astype("<i2").tobytes()
        ds.save_as(os.path.join(series, f"{i:05d}.dcm"),
                   write_like_original=False)
    return series


def fits_cube(folder, planes):
    from astropy.io import fits
    header = fits.Header([("SIMPLE", True), ("BITPIX", -32), ("NAXIS", 3),
                          ("NAXIS1", 1024), ("NAXIS2", 1024),
                          ("NAXIS3", planes)])
    path = os.path.join(folder, "cube.fits")
    npy = np.lib.format.open_memmap(os.path.join(folder, "cube.npy"),
                                    mode="w+", dtype=np.float32,
                                    shape=(planes, 1024, 1024))
    rng = np.random.default_rng(2)
    with open(path, "wb") as f:
        f.write(header.tostring().encode("ascii"))
        for i in range(planes):
            plane = rng.standard_normal((1024, 1024), dtype=np.float32)
            npy[i] = plane
            f.write(plane.astype(">f4").tobytes())
        f.write(b"\0" * (-f.tell() % 2880))
    del npy
    return path, os.path.join(folder, "cube.npy")


def medical_and_astronomy(folder):
    slices = 64 if QUICK else 1024
    rng = np.random.default_rng(3)
    values = rng.integers(-1024, 3072, size=(slices, 512, 512),
                          dtype=np.int16)
    series = ct_series(folder, values)
    npy = os.path.join(folder, "ct.npy")
    np.save(npy, values)
    del values
    cube, cube_npy = fits_cube(folder, 32 if QUICK else 1024)
    target = os.path.join(folder, "out.npy")
    for name, source, same, window in (
            # LINEAR, centre 40, width 401: c - 0.5 -+ (w - 1)/2
            (f"CT series, {slices} slices", series, npy, "-160.5,239.5"),
            ("FITS cube, float32", cube, cube_npy, "min,max")):
        jobs = {".npy, same window": (COMMAND + [same, target, "--window",
                                                 window], target),
                "the format's own": (COMMAND + [source, target], target)}
        t = rounds(jobs, 3)
        report(f"3. {name} to .npy", t, ".npy, same window")


def main():
    folder = sys.argv[sys.argv.index("--folder") + 1] \
        if "--folder" in sys.argv else None
    folder = tempfile.mkdtemp(prefix="lumbyte-bench-", dir=folder)
    chosen = [int(n) for n in sys.argv[sys.argv.index("--benchmarks") + 1]
              .split(",")] if "--benchmarks" in sys.argv else [1, 2, 3]
    try:
        for number, benchmark in ((1, npy_against_cp), (2, smaller_chunks),
                                  (3, medical_and_astronomy)):
            if number in chosen:
                benchmark(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
