# SPDX-License-Identifier: Apache-2.0
"""Test data shared by the suites: random values of a dtype, with NaN and
infinities among the floating ones."""

import numpy as np


def sample(dtype, shape, seed=0):
    rng = np.random.default_rng(seed)
    if dtype == np.uint16:
        return rng.integers(0, 65536, size=shape).astype(dtype)
    x = rng.uniform(-0.2, 1.2, size=shape).astype(dtype)
    x.flat[::11] = np.nan
    x.flat[5::13] = np.inf
    return x
