# SPDX-License-Identifier: Apache-2.0
"""DICOM and FITS files made by the tests, with pydicom and astropy (each
imported when used, so that the suites load where they are missing)."""

import os

import numpy as np

CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"
EXPLICIT_LITTLE = "1.2.840.10008.1.2.1"


def dicom_file(path, raw, syntax=EXPLICIT_LITTLE, **attributes):
    """A DICOM file of the stored values `raw` (uint8, uint16 or int16;
    rows x columns, or frames x rows x columns with NumberOfFrames), a CT
    image unless `attributes` (pydicom keywords; None removes one) say
    otherwise."""
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import generate_uid
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CT_IMAGE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = CT_IMAGE, \
        meta.MediaStorageSOPInstanceUID
    ds.Modality = "CT"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.1"
    ds.Rows, ds.Columns = raw.shape[-2:]
    if raw.ndim == 3:
        ds.NumberOfFrames = raw.shape[0]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    bits = 8 * raw.dtype.itemsize
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, bits, bits - 1
    ds.PixelRepresentation = int(raw.dtype.kind == "i")
    for name, value in attributes.items():
        if value is None:
            if name in ds:
                delattr(ds, name)
        else:
            setattr(ds, name, value)
    ds.PixelData = raw.astype(raw.dtype.newbyteorder("<")).tobytes()
    ds.save_as(str(path), write_like_original=False)
    return str(path)


def stored(values, bits):
    """Stored values of `bits` bits in 16-bit words: two's complement for
    the negative ones."""
    return (np.asarray(values, np.int64) & ((1 << bits) - 1)).astype(np.uint16)


def fits_file(path, raw, hdus=(), **header):
    """A FITS file whose primary HDU stores `raw` as it is (BITPIX from its
    dtype; uint16 as astropy stores it, with BZERO 32768), with `header`'s
    cards; `hdus` are extension HDUs after it."""
    from astropy.io import fits
    primary = fits.PrimaryHDU(raw) if raw is not None else fits.PrimaryHDU()
    for name, value in header.items():
        primary.header[name] = value
    fits.HDUList([primary, *hdus]).writeto(str(path))
    return str(path)


def patch(path, old, new):
    """Replaces the one occurrence of bytes `old` in the file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data.count(old) == 1, old
    with open(path, "wb") as f:
        f.write(data.replace(old, new))
    return str(path)


def fits_card(path, name, value):
    """Sets the value of the first header card `name` in the file to the
    text `value`, in place."""
    with open(path, "r+b") as f:
        data = f.read()
        key = f"{name:<8}= ".encode("ascii")
        at = next(i for i in range(0, len(data), 80)
                  if data[i:i + 10] == key)
        f.seek(at)
        f.write(f"{name:<8}= {value:>20}".ljust(80).encode("ascii"))
    return str(path)


def truncated(path, size):
    with open(path, "r+b") as f:
        f.truncate(size if size >= 0 else os.path.getsize(path) + size)
    return str(path)
