# SPDX-License-Identifier: Apache-2.0
"""The command's run: what --overwrite may replace, a DST that appears
meanwhile, the point of commit against signals and a broken stdout, the
progress line on a terminal, the command line's odd words and the messages
of a run that fails."""

import io
import os
import re
import signal
import subprocess
import sys

import numpy as np
import pytest

for module in ("dask.array", "zarr", "tifffile", "PIL.Image"):
    pytest.importorskip(module)

import zarr  # noqa: E402

import lumbyte  # noqa: E402
from lumbyte import formats, run as command_run  # noqa: E402
from lumbyte.formats import npy, png  # noqa: E402
from samples import sample  # noqa: E402
from commands import (COMMAND, LAST_LINE, assert_converted,  # noqa: E402
                      assert_refused, big_source, leftovers, on_terminal,
                      read, screen, tmpfs, wait_for, write)

FLOATS = sample(np.float32, (4, 6))


def snapshot(folder):
    """Every name under `folder` with its bytes (or link, or folder)."""
    seen = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                seen[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                seen[key] = "folder"
            else:
                with open(path, "rb") as f:
                    seen[key] = f.read()
    return seen


# --- what --overwrite may replace -------------------------------------------------

def same_name(folder):
    return write(folder / "in.npy", FLOATS), str(folder / "sub" / ".." /
                                                 "in.npy")


def hard_link(folder):
    source = write(folder / "in.npy", FLOATS)
    os.link(source, folder / "out.npy")
    return source, str(folder / "out.npy")


def link_to_source(folder):
    source = write(folder / "in.npy", FLOATS)
    os.symlink(source, folder / "out.npy")
    return source, str(folder / "out.npy")


def array_in_group(folder):
    group = zarr.open_group(str(folder / "grp.zarr"), mode="w")
    group.array("arr.zarr", FLOATS)
    (folder / "grp.zarr" / "notes.txt").write_text("keep me")
    return str(folder / "grp.zarr" / "arr.zarr"), str(folder / "grp.zarr")


def inside_source(folder):
    source = write(folder / "in.zarr", FLOATS)
    return source, str(folder / "in.zarr" / "out.npy")


def photos(folder):
    os.mkdir(folder / "photos.zarr")
    (folder / "photos.zarr" / "beach.jpg").write_bytes(b"\xff\xd8 a photo")
    return write(folder / "in.npy", FLOATS), str(folder / "photos.zarr")


def text_as(name):
    def make(folder):
        (folder / name).write_text("not an array")
        return write(folder / "in.npy", FLOATS), str(folder / name)
    return make


def npy_as_tiff(folder):
    write(folder / "out.npy", FLOATS)
    os.rename(folder / "out.npy", folder / "out.tif")
    return write(folder / "in.npy", FLOATS), str(folder / "out.tif")


def link_to_array(folder):
    write(folder / "real.zarr", FLOATS)
    os.symlink(folder / "real.zarr", folder / "out.zarr")
    return write(folder / "in.npy", FLOATS), str(folder / "out.zarr")


def folder_as_npy(folder):
    os.mkdir(folder / "out.npy")
    return write(folder / "in.npy", FLOATS), str(folder / "out.npy")


REFUSED = [
    ("same-name", same_name, "is SRC"),
    ("hard-link", hard_link, "is SRC"),
    ("link-to-source", link_to_source, "is SRC"),
    ("group-holds-source", array_in_group, "holds SRC"),
    ("inside-source", inside_source, "lies inside SRC"),
    ("photos", photos, "a folder that is no zarr array"),
    ("text-npy", text_as("out.npy"), "a file that is no npy file"),
    ("text-zarr", text_as("out.zarr"), "a file that is no zarr file"),
    ("npy-as-tiff", npy_as_tiff, "a file that is no tiff file"),
    ("link-to-array", link_to_array, "a symbolic link"),
    ("folder-as-npy", folder_as_npy, "a folder that is no npy array"),
]


@pytest.mark.parametrize("case", REFUSED, ids=lambda c: c[0])
def test_overwrite_replaces_only_what_lumbyte_writes(tmp_path, run, case):
    _, make, words = case
    os.mkdir(tmp_path / "sub")
    source, target = make(tmp_path)
    before = snapshot(tmp_path)
    assert_refused(*run(source, target, "--overwrite"), words)
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("kind, old", [
    (".npy", lambda p: write(p, FLOATS)),
    (".zarr", lambda p: write(p, FLOATS)),
    (".tif", lambda p: write(p, FLOATS)),
    (".png", lambda p: png.Writer().finish(p, np.zeros((2, 2),
                                                              np.uint8))),
    (".npy", lambda p: open(p, "w").close()),  # empty, as mktemp makes
], ids=["npy", "zarr", "tif", "png", "empty"])
def test_overwrite_replaces_an_output(tmp_path, run, kind, old):
    x = sample(np.uint16, (6, 8))
    source = write(tmp_path / "in.npy", x)
    target = tmp_path / ("out" + kind)
    old(str(target))
    assert_converted(*run(source, target, "--overwrite"), target, x)


# --- a DST that appears during the run -----------------------------------------

def appear_at_finish(monkeypatch, kind, make):
    """Lets `make(path)` create DST as the last chunk is written."""
    writer = formats.format_of("x" + kind, "writes").load().Writer
    finish = writer.finish

    def late(self, temporary, computed):
        finish(self, temporary, computed)
        make(os.path.join(os.path.dirname(temporary), "out" + kind))

    monkeypatch.setattr(writer, "finish", late)


def other_array(path):
    write(path, sample(np.uint16, (3, 3)))


def some_file(path):
    with open(path, "w") as f:
        f.write("someone else's")


def some_folder(path):
    os.mkdir(path)
    some_file(os.path.join(path, "theirs.txt"))


@pytest.mark.parametrize("kind, make, overwrite, words", [
    (".npy", other_array, [], "appeared during the run"),
    (".npy", some_folder, [], "appeared during the run"),
    (".zarr", other_array, [], "appeared during the run"),
    (".zarr", some_file, [], "appeared during the run"),
    (".zarr", some_folder, [], "appeared during the run"),
    (".png", some_file, [], "appeared during the run"),
    (".npy", some_file, ["--overwrite"], "a file that is no npy file"),
    (".zarr", some_folder, ["--overwrite"], "a folder that is no zarr"),
], ids=lambda c: c.__name__ if callable(c) else None)
def test_a_target_that_appears_is_not_replaced(tmp_path, run, monkeypatch,
                                               kind, make, overwrite, words):
    source = write(tmp_path / "in.npy", sample(np.uint16, (6, 8)))
    theirs = tmp_path / ("out" + kind)
    expected = tmp_path / ("expected" + kind)
    make(str(expected))
    appear_at_finish(monkeypatch, kind, make)
    assert_refused(*run(source, theirs, *overwrite), words)
    if os.path.isdir(expected):
        assert snapshot(theirs) == snapshot(expected)
    else:
        assert theirs.read_bytes() == expected.read_bytes()
    assert leftovers(tmp_path) == []


def test_an_output_that_appears_is_replaced_with_overwrite(tmp_path, run,
                                                            monkeypatch):
    x = sample(np.uint16, (6, 8))
    source = write(tmp_path / "in.npy", x)
    appear_at_finish(monkeypatch, ".zarr", other_array)
    target = tmp_path / "out.zarr"
    assert_converted(*run(source, target, "--overwrite"), target, x)


def test_two_runs_to_one_target(tmp_path, run, monkeypatch):
    # The second run starts while the first is at its last chunk: both
    # passed the check at the start, only one may write DST.
    first, second = sample(np.uint16, (6, 8)), sample(np.float32, (6, 8))
    sources = [write(tmp_path / "a.npy", first),
               write(tmp_path / "b.npy", second)]
    target = tmp_path / "out.npy"
    writer = formats.format_of("x.npy", "writes").load().Writer
    finish, started, results = writer.finish, [], []

    def late(self, temporary, computed):
        finish(self, temporary, computed)
        if not started:
            started.append(True)
            results.append(run(sources[1], target))

    monkeypatch.setattr(writer, "finish", late)
    status, out, err = run(sources[0], target)
    assert_converted(*results[0], target, second)
    assert_refused(status, out, err, "appeared during the run")
    np.testing.assert_array_equal(read(target), lumbyte.to_uint8(second))


# --- the point of commit ---------------------------------------------------------

@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
@pytest.mark.parametrize("when", ["before", "after"])
def test_a_signal_at_the_commit_leaves_the_run_done(tmp_path, run,
                                                    monkeypatch, signum,
                                                    when):
    x = sample(np.uint16, (6, 8))
    source = write(tmp_path / "in.npy", x)
    target = tmp_path / "out.npy"
    write(target, np.zeros((2, 2), np.uint16))
    commit = command_run.commit

    def signalled(*args):
        if when == "before":
            os.kill(os.getpid(), signum)
        try:
            return commit(*args)
        finally:
            if when == "after":
                os.kill(os.getpid(), signum)

    monkeypatch.setattr(command_run, "commit", signalled)
    status, out, err = run(source, target, "--overwrite")
    assert status == 0
    assert LAST_LINE.match(out.strip())
    assert err.count("\n") == 1 and "after" in err and "was written" in err
    np.testing.assert_array_equal(read(target), lumbyte.to_uint8(x))
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_at_the_last_chunk_writes_nothing(tmp_path, run,
                                                   monkeypatch, signum):
    source = write(tmp_path / "in.npy", FLOATS)
    target = tmp_path / "out.npy"
    old = sample(np.uint16, (3, 3))
    write(target, old)
    appear_at_finish(monkeypatch, ".npy",
                     lambda path: os.kill(os.getpid(), signum))
    status, out, err = run(source, target, "--overwrite")
    assert status == 128 + signum
    assert_refused(status, out, err, "nothing written")
    np.testing.assert_array_equal(read(target), old)
    assert leftovers(tmp_path) == []


def broken_pipe():
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


@pytest.mark.parametrize("stdout", ["/dev/full", "closed pipe"])
def test_an_unwritable_stdout_does_not_undo_the_run(tmp_path, stdout):
    x = sample(np.float32, (5, 7))
    source = write(tmp_path / "in.npy", x)
    target = tmp_path / "out.npy"
    out = broken_pipe() if stdout == "closed pipe" else \
        os.open(stdout, os.O_WRONLY)
    try:
        done = subprocess.run(COMMAND + [source, str(target)], stdout=out,
                              stderr=subprocess.PIPE, text=True)
    finally:
        os.close(out)
    assert done.returncode == 0, done.stderr
    assert done.stderr.startswith("lumbyte: ") and \
        done.stderr.count("\n") == 1, done.stderr
    assert "written" in done.stderr and "nothing" not in done.stderr
    np.testing.assert_array_equal(read(target), lumbyte.to_uint8(x))
    assert leftovers(tmp_path) == []


# --- signals ------------------------------------------------------------------------

def signal_while_writing(tmp_path, signum, stderr_closed=False):
    """Sends `signum` once chunks are being written; gives (status, the
    stderr seen), with DST still as it was and no temporary."""
    source = big_source(tmp_path)
    target = tmp_path / "out.npy"
    old = sample(np.uint16, (3, 3))
    write(target, old)
    command = COMMAND + [source, str(target), "--overwrite", "--chunks",
                         "1,64,64"]

    def writing():
        names = leftovers(tmp_path)
        return names and os.path.getsize(tmp_path / names[0]) > 0

    if stderr_closed:  # a terminal that hangs up: no stream to tell it
        leader, follower = os.openpty()
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                   stderr=follower)
        os.close(follower)
        wait_for(writing)
        os.close(leader)
        assert process.poll() is None, "finished before the signal"
        process.send_signal(signum)
        err = ""
    else:
        process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        wait_for(writing)
        assert process.poll() is None, "finished before the signal"
        process.send_signal(signum)
        out, err = process.communicate(timeout=120)
        assert out == ""
    assert process.wait(timeout=120) == 128 + signum
    np.testing.assert_array_equal(read(target), old)
    assert leftovers(tmp_path) == []
    return err


@pytest.mark.parametrize("signum, words", [(signal.SIGHUP, "hung up"),
                                           (signal.SIGQUIT, "quit")])
def test_a_hang_up_or_quit_leaves_nothing(tmp_path, signum, words):
    err = signal_while_writing(tmp_path, signum)
    assert err == f"lumbyte: {words}; nothing written\n"


@pytest.mark.parametrize("name", ["SIGUSR1", "SIGUSR2", "SIGALRM",
                                  "SIGVTALRM", "SIGPROF", "SIGXCPU",
                                  "SIGXFSZ"])
def test_every_signal_that_would_end_the_process_leaves_nothing(tmp_path,
                                                                name):
    err = signal_while_writing(tmp_path, getattr(signal, name))
    assert err.startswith(f"lumbyte: stopped by {name}") and \
        err.endswith("; nothing written\n"), err


def test_a_file_size_limit_is_said_and_leaves_nothing(tmp_path):
    import resource
    source = big_source(tmp_path)  # 16 MiB of output
    target = tmp_path / "out.npy"

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

    done = subprocess.run(COMMAND + [source, str(target)], preexec_fn=limited,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode != 0 and "ulimit -f" in done.stderr, done.stderr
    assert done.stderr.count("\n") == 1 and "nothing written" in done.stderr
    assert not target.exists() and leftovers(tmp_path) == []


def test_a_hang_up_with_the_terminal_gone_leaves_nothing(tmp_path):
    signal_while_writing(tmp_path, signal.SIGHUP, stderr_closed=True)


class SignalOnImport:
    """A module finder that sends a signal when `name` starts importing."""

    code = ("import os, runpy, signal, sys\n"
            "class Finder:\n"
            "    def find_spec(self, name, path, target=None):\n"
            "        if name == {name!r}:\n"
            "            os.kill(os.getpid(), signal.SIGINT)\n"
            "sys.meta_path.insert(0, Finder())\n"
            "sys.argv = ['lumbyte'] + sys.argv[1:]\n"
            "runpy.run_module('lumbyte', run_name='__main__',"
            " alter_sys=True)\n")


# The installed command's entry point, as its script runs it.
INSTALLED = ("import os, signal, sys\n"
             "class Finder:\n"
             "    def find_spec(self, name, path, target=None):\n"
             "        if name == {name!r}:\n"
             "            os.kill(os.getpid(), signal.SIGINT)\n"
             "sys.meta_path.insert(0, Finder())\n"
             "sys.argv = ['lumbyte'] + sys.argv[1:]\n"
             "import lumbyte_command\n"
             "sys.exit(lumbyte_command.main())\n")


@pytest.mark.parametrize("module", ["numpy", "lumbyte", "lumbyte.cli"])
def test_an_interrupt_as_the_installed_command_starts_is_one_line(tmp_path,
                                                                  module):
    source = write(tmp_path / "in.npy", FLOATS)
    done = subprocess.run(
        [sys.executable, "-c", INSTALLED.format(name=module), source,
         str(tmp_path / "out.npy")], capture_output=True, text=True)
    assert done.returncode == 128 + signal.SIGINT, done.stderr
    assert_refused(done.returncode, done.stdout, done.stderr,
                   "interrupted; nothing written")
    assert os.listdir(tmp_path) == ["in.npy"]


def test_the_early_words_are_the_commands():
    import lumbyte_command
    from lumbyte import signals
    assert lumbyte_command.EARLY_WORDS == \
        {n: signals.WORDS[n] for n in lumbyte_command.EARLY_WORDS}


@pytest.mark.parametrize("module", ["lumbyte.cli", "lumbyte.run", "dask"])
def test_an_early_interrupt_is_one_line(tmp_path, module):
    source = write(tmp_path / "in.npy", FLOATS)
    done = subprocess.run(
        [sys.executable, "-c", SignalOnImport.code.format(name=module),
         source, str(tmp_path / "out.npy")], capture_output=True, text=True)
    assert done.returncode == 128 + signal.SIGINT
    assert_refused(done.returncode, done.stdout, done.stderr,
                   "interrupted; nothing written")
    assert os.listdir(tmp_path) == ["in.npy"]


# --- on a terminal ----------------------------------------------------------------

SIZE = r"[\d.]+ (?:bytes|[KMG]iB)"
BAR = re.compile(rf"^ *(\d+)% ({SIZE}) of ({SIZE}), "
                 rf"{SIZE}/s(, (\d+ min )?\d+ s left)?$")


def bars(shown):
    return [BAR.match(p) for p in re.split(r"\r|\x1b\[K", shown)
            if p.strip()]


def test_the_progress_line_counts_bytes_and_is_cleared(tmp_path):
    source = big_source(tmp_path)  # 16.8 MB
    status, shown, out = on_terminal(COMMAND + [
        source, str(tmp_path / "o.npy"), "--chunks", "1,-1,-1"],
        stdout_too=True)
    assert status == 0, shown
    lines = screen(shown)
    assert len(lines) == 1 and LAST_LINE.match(lines[0]), lines
    drawn = bars(shown[:shown.rindex("lumbyte:")])
    assert drawn and all(drawn), shown
    assert {m.group(3) for m in drawn} == {"16.0 MiB"}  # 2**24 bytes
    assert drawn[-1].group(1, 2) == ("100", "16.0 MiB")


def test_an_interrupt_on_a_terminal_has_a_line_of_its_own(tmp_path):
    source = big_source(tmp_path)

    def interrupt(process, shown):
        if b"%" in shown and not sent:
            sent.append(process.send_signal(signal.SIGINT))

    sent = []
    status, shown, _ = on_terminal(COMMAND + [
        source, str(tmp_path / "o.npy"), "--chunks", "1,64,64"],
        stdout_too=True, during=interrupt)
    assert status == 128 + signal.SIGINT
    assert screen(shown) == ["lumbyte: interrupted; nothing written"]
    assert leftovers(tmp_path) == []


def test_a_cluster_run_on_a_terminal(tmp_path, cluster):
    x = sample(np.uint16, (6, 40, 30))
    source = write(tmp_path / "in.zarr", x, chunks=(2, 16, 16))
    target = tmp_path / "out.zarr"
    status, shown, out = on_terminal(COMMAND + [
        source, str(target), "--scheduler", cluster[0].scheduler_address])
    assert status == 0, shown
    assert LAST_LINE.match(out.strip())
    drawn = bars(shown)
    assert drawn and all(drawn), shown
    assert drawn[-1].group(1, 2, 3) == ("100", "14.1 KiB", "14.1 KiB")
    assert screen(shown) == []
    np.testing.assert_array_equal(read(target), lumbyte.to_uint8(x))


# --- the command line -------------------------------------------------------------

def test_chunks_that_start_with_a_dash(tmp_path, run):
    x = sample(np.float32, (6, 40))
    source = write(tmp_path / "in.npy", x)
    for i, words in enumerate([["--chunks", "-1,20"], ["--chunk", "-1,-1"],
                               ["--chunks=-1,20"]]):
        target = tmp_path / f"out{i}.zarr"
        assert_converted(*run(source, target, *words), target, x)
        assert zarr.open_array(str(target)).chunks == ((6, 20), (6, 40),
                                                       (6, 20))[i]


def test_a_source_named_with_a_dash(tmp_path, run, monkeypatch):
    monkeypatch.chdir(tmp_path)
    x = sample(np.uint16, (3, 4))
    write("-in.npy", x)
    status, out, err = run("-in.npy", "out.npy")
    assert status == 2
    assert_refused(status, out, err, "unrecognized argument -in.npy; for a "
                   "file of that name: ./-in.npy, or -- before SRC")
    assert_converted(*run("--", "-in.npy", "out.npy"), tmp_path / "out.npy",
                     x)
    assert_converted(*run("./-in.npy", "o.npy"), tmp_path / "o.npy", x)


@pytest.mark.parametrize("argv, words", [
    ([], "SRC and DST are required"),
    (["in.npy"], "SRC and DST are required"),
    (["in.npy", "out.npy", "--frobnicate"], "unrecognized argument"),
    (["in.npy", "out.npy", "--chunks"], "expected one argument"),
])
def test_a_wrong_command_line(tmp_path, run, monkeypatch, argv, words):
    monkeypatch.chdir(tmp_path)
    write("in.npy", FLOATS)
    status, out, err = run(*argv)
    assert status == 2
    assert_refused(status, out, err, words)
    assert os.listdir(tmp_path) == ["in.npy"]


@pytest.mark.parametrize("address, words", [
    ("garbage", "--scheduler garbage: want tcp://HOST:PORT"),
    ("inproc://x", "want tcp://HOST:PORT"),
    ("tcp://127.0.0.1", "want tcp://HOST:PORT"),
    ("127.0.0.1:1", "at tcp://127.0.0.1:1 (Connection refused)"),
])
def test_a_bad_scheduler_address_is_one_line_at_once(tmp_path, address,
                                                     words):
    source = write(tmp_path / "in.npy", FLOATS)
    done = subprocess.run(COMMAND + [source, str(tmp_path / "out.npy"),
                                     "--scheduler", address],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert_refused(done.returncode, done.stdout, done.stderr, words)
    assert os.listdir(tmp_path) == ["in.npy"]


def test_version_and_help(run):
    status, out, err = run("--version")
    assert (status, err) == (0, "")
    assert out == f"lumbyte {lumbyte.__version__}, libktlumbyte " \
        f"{lumbyte.version} ({lumbyte.library_path})\n"
    status, out, err = run("--help")
    assert (status, err) == (0, "")
    assert "SRC  " in out and "the array to convert" in out
    assert "DST  " in out and "the uint8 output" in out
    assert "--debug" in out and "--version" in out


# --- messages of a run that fails ---------------------------------------------------

def failing_read(self, key):
    raise RuntimeError("error during blosc decompression: -1")


def test_a_decoders_object_reprs_are_not_shown(tmp_path, run, monkeypatch):
    def bad_frame(self, key):
        raise ValueError(f"cannot identify image file {io.BytesIO()!r}")

    source = write(tmp_path / "in.npy", FLOATS)
    monkeypatch.setattr(npy.Source, "read", bad_frame)
    status, out, err = run(source, tmp_path / "out.npy")
    assert status == 1 and err.rstrip().endswith(
        "ValueError: cannot identify image file its data"), err
    assert " at 0x" not in err


@pytest.mark.parametrize("debug", [[], ["--debug"]])
def test_an_unexpected_error_names_the_files(tmp_path, run, monkeypatch,
                                             debug):
    source = write(tmp_path / "in.npy", FLOATS)
    monkeypatch.setattr(npy.Source, "__getitem__", failing_read)
    status, out, err = run(source, tmp_path / "out.npy", *debug)
    assert status == 1 and out == ""
    last = err.splitlines()[-1]
    assert last == f"lumbyte: {source} -> {tmp_path / 'out.npy'}: " \
        "RuntimeError: error during blosc decompression: -1; nothing written"
    if debug:
        assert err.startswith("Traceback") and "failing_read" in err
    else:
        assert err == last + "\n"
    assert os.listdir(tmp_path) == ["in.npy"]


@pytest.mark.parametrize("kind", [".npy", ".zarr", ".tif", ".png"])
def test_a_read_only_folder_names_the_target(tmp_path, run, kind):
    source = write(tmp_path / "in.npy", FLOATS)
    with tmpfs(tmp_path / "ro", "ro,size=64k") as folder:
        target = folder / ("out" + kind)
        status, out, err = run(source, target)
        assert_refused(status, out, err, f"{target}: cannot write in "
                       f"{folder} (Read-only file system); nothing written")
        assert ".lumbyte-" not in err


def test_a_missing_module_names_apt_and_pip(tmp_path, run, monkeypatch):
    source = write(tmp_path / "in.npy", FLOATS)
    monkeypatch.setitem(sys.modules, "zarr", None)
    assert_refused(*run(source, tmp_path / "out.zarr"),
                   "this needs zarr: apt-get install python3-zarr, or "
                   "pip install 'lumbyte[cli]'")


def test_a_tiff_without_an_image_gives_the_reason(tmp_path, run):
    path = write(tmp_path / "in.tif", sample(np.uint16, (20, 20)))
    with open(path, "r+b") as f:
        f.seek(4)
        f.write((os.path.getsize(path) + 4096).to_bytes(4, "little"))
    status, out, err = run(path, tmp_path / "out.npy")
    assert_refused(status, out, err, "no image in this TIFF file (")
    assert "invalid offset to first page" in err
