# SPDX-License-Identifier: Apache-2.0
"""Fixtures: the command run in this process, and a Dask cluster of two
worker processes on loopback, shared by the tests that need one. The
workers are started with this interpreter, so they load lumbyte from the
same virtual environment as the tests."""

import contextlib
import logging
import os
import signal
import sys
import warnings

import pytest

# The suites share helpers (samples.py) from this folder, which pytest's
# importlib import mode leaves off the module path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

LOOPBACK = "127.0.0.1:0"


@contextlib.contextmanager
def local_cluster():
    distributed = pytest.importorskip("distributed")
    logging.getLogger("distributed").setLevel(logging.ERROR)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                  processes=True, host="127.0.0.1",
                                  # their HTTP servers too, on loopback
                                  dashboard_address=LOOPBACK,
                                  worker_dashboard_address=LOOPBACK,
                                  silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster, set_as_default=False) as client:
        client.wait_for_workers(2, timeout=60)
        yield cluster, client


@pytest.fixture(scope="session")
def cluster():
    with local_cluster() as (cluster, client):
        yield cluster, client


@pytest.fixture
def own_cluster():
    """For a test that kills workers: no other test shares it."""
    with local_cluster() as (cluster, client):
        yield cluster, client


def process_state():
    """What a library call must leave as it found it in its process."""
    signals = [getattr(signal, name) for name in
               ("SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1",
                "SIGUSR2", "SIGALRM", "SIGVTALRM", "SIGPROF", "SIGXCPU",
                "SIGXFSZ") if hasattr(signal, name)]
    loggers = [logging.getLogger(name)
               for name in ("tifffile", "distributed", "asyncio", "pydicom")]
    # (importing distributed gives its logger a handler: not the command's)
    return ({s: signal.getsignal(s) for s in signals},
            list(warnings.filters),
            [(g.level, g.propagate) for g in loggers],
            list(loggers[0].handlers))


@pytest.fixture
def run(capsys):
    """Runs the command in this process; gives (status, stdout, stderr),
    and checks that the run left the process's state as it was."""
    def go(*argv):
        before = process_state()
        from lumbyte import cli
        status = cli.main([str(a) for a in argv])
        assert process_state() == before
        out, err = capsys.readouterr()
        return status, out, err

    return go
