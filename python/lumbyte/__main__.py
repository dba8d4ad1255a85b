# SPDX-License-Identifier: Apache-2.0
"""python -m lumbyte SRC DST: see lumbyte.cli. The package itself is
imported before this runs; the installed command's entry point
(lumbyte_command) puts its first handlers in before that too."""

import sys

from lumbyte_command import main

sys.exit(main())
