# SPDX-License-Identifier: Apache-2.0
"""python -m lumbyte SRC DST: see lumbyte.cli."""

import sys

from lumbyte.cli import main

sys.exit(main())
