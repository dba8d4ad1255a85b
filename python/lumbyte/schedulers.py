# SPDX-License-Identifier: Apache-2.0
"""Where a conversion's chunks are computed: Dask's threads in this
process (Local), or a Dask distributed cluster (Cluster), whose workers
are probed first for what the run needs."""

import contextlib
import os
import socket
import threading
import time

from .errors import Failure
from .optional import need


def _probe_worker(modules):
    # Sent by value (see below), so that it runs where lumbyte is missing.
    import importlib
    missing = []
    for name in modules:
        try:
            importlib.import_module(name)
            if name == "lumbyte":
                importlib.import_module(name)._loaded()
        except Exception as error:
            missing.append(f"{name} ({error})")
    return missing


def _executing(dask_worker, keys):
    keys = set(keys)
    state = getattr(dask_worker, "state", dask_worker)
    return sum(str(ts.key) in keys for ts in
               list(state.executing) + list(state.long_running))


# cloudpickle sends functions of __main__ by value.
_probe_worker.__module__ = _executing.__module__ = "__main__"


def usable_cpus():
    """The CPUs this process may run on (taskset, cgroups' cpusets), not
    all the machine has: one thread each."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


class Local:
    """Dask's threaded scheduler on a pool of our own, so that an abort can
    wait for the chunks still being written."""

    name = "threads"

    def __init__(self):
        from concurrent.futures import ThreadPoolExecutor
        self.pool = ThreadPoolExecutor(usable_cpus())

    def compute_keywords(self):
        return {"scheduler": "threads", "pool": self.pool}

    def run(self, graph, final, counted, progress):
        threaded = need("dask.threaded")

        def finished(key, result, dsk, state, worker):
            if key in counted:
                progress.add(counted[key])

        # Passed to this call only: no callback of Dask's global registry.
        callbacks = [(None, None, None, finished, None)] if progress else []
        outcome = {}

        def compute():
            try:
                outcome["value"] = threaded.get(graph, final, pool=self.pool,
                                                callbacks=callbacks)
            except BaseException as error:
                outcome["error"] = error

        # Dask's loop runs on a thread of its own and the main thread only
        # waits here: a signal's Stopped is raised where it holds no lock of
        # Dask's, the pool's or a stream's (raised inside one, it left the
        # run waiting forever). After an abort the loop waits on for the
        # cancelled chunks; it is a daemon.
        runner = threading.Thread(target=compute, name="lumbyte-run",
                                  daemon=True)
        runner.start()
        while runner.is_alive():
            runner.join(0.1)
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]

    def abort(self):
        self.pool.shutdown(wait=True, cancel_futures=True)

    def close(self):
        self.pool.shutdown(wait=True)


def scheduler_address(text):
    """tcp://HOST:PORT (or tls://), a bare HOST:PORT taken as tcp://;
    anything else is refused here rather than after Dask's timeouts."""
    address = text if "://" in text else "tcp://" + text
    scheme, _, rest = address.partition("://")
    host, _, port = rest.rpartition(":")
    if scheme not in ("tcp", "tls") or not host.strip("[]") or \
            not port.isdigit() or int(port) > 65535:
        raise Failure(f"--scheduler {text}: want tcp://HOST:PORT")
    return address, host.strip("[]"), int(port)


def reachable(address, host, port):
    # distributed retries a refused connection until its timeout; a plain
    # connect tells at once that nothing listens there.
    try:
        socket.create_connection((host, port), 10).close()
    except OSError as error:
        raise Failure(f"cannot reach the scheduler at {address} "
                      f"({error.strerror or error})") from None


class Cluster:
    def compute_keywords(self):
        return {"scheduler": self.client}

    def __init__(self, address, modules):
        distributed = need("distributed")
        address, host, port = scheduler_address(address)
        self.address, self.futures, self.keys = address, [], []
        reachable(address, host, port)
        try:
            self.client = distributed.Client(address, timeout="10s",
                                             set_as_default=False)
        except Exception as error:
            raise Failure(f"cannot reach the scheduler at {address} "
                          f"({error})") from None
        if not self.client.scheduler_info().get("workers"):
            self.client.close()
            raise Failure(f"the cluster at {address} has no workers")
        try:
            missing = self.client.run(_probe_worker, modules)
        except Exception as error:
            missing = {"?": [str(error)]}
        missing = {w: m for w, m in missing.items() if m}
        if missing:
            self.client.close()
            worker, what = sorted(missing.items())[0]
            raise Failure(f"{len(missing)} worker(s) of {address} lack what "
                          f"this needs (install the lumbyte package and the "
                          f"formats' Debian packages there), for example "
                          f"{worker}: {'; '.join(what)}")
        self.name = address

    def run(self, graph, final, counted, progress):
        distributed = need("distributed")
        self.keys = [str(k) for k in graph]
        keys = [final] + (list(counted) if progress else [])
        self.futures = self.client.get(graph, keys, sync=False)
        if progress:
            for future in distributed.as_completed(self.futures[1:],
                                                   loop=self.client.loop):
                if future.status == "error":
                    break  # the last task's result raises it
                progress.add(counted[future.key])
        return self.futures[0].result()

    def abort(self):
        # Cancelling stops new work; tasks already running go on, so wait
        # for them before the temporary is removed. A worker that does not
        # answer must not hang the command: the wait has a deadline.
        def wait_idle():
            with contextlib.suppress(Exception):
                self.client.cancel(self.futures, force=True)
            while True:
                try:
                    busy = sum(self.client.run(_executing, keys=self.keys)
                               .values())
                except Exception:
                    return
                if not busy:
                    return
                time.sleep(0.1)

        waiter = threading.Thread(target=wait_idle, daemon=True)
        waiter.start()
        waiter.join(60)

    def close(self):
        with contextlib.suppress(Exception):
            self.client.close(timeout=10)
