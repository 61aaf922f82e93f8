#!/usr/bin/env python3
"""The scripted customization's wall time with nobody reading and with a reader.

    bench/piped_pauses.py [BUILD_DIR]   (default: build)

Nobody reading: `printf '0.250\\n\\ny' | molvanex > log`, keys from a pipe and
the transcript into a file; the pauses are skipped. A reader: the same keys
typed ahead on a pseudo-terminal with TERM=dumb, the transcript shown on the
terminal; the pauses (3 s after the copy, 5 s after the rates) stay. Each run
is in a fresh folder holding a sample template; the median of the runs is
printed, with the slowest and the fastest.
"""
import os
import pty
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KEYS = b"0.250\r\ry"


def fresh_folder(template):
    folder = tempfile.mkdtemp(prefix="molvanex-bench-")
    shutil.copy(template, os.path.join(folder, "ZIRVO20.BIN"))
    return folder


def nobody_reading(program, folder):
    with open(os.path.join(folder, "log"), "wb") as log:
        start = time.monotonic()
        status = subprocess.run([program], cwd=folder, input=KEYS, stdout=log).returncode
        return time.monotonic() - start, status


def a_reader(program, folder):
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.environ["TERM"] = "dumb"
        os.execv(program, [program])
    # Typed once the program has the terminal in raw mode, as a person types
    # after it starts: typed before, the terminal's line discipline would
    # still turn each CR into LF.
    time.sleep(0.05)
    os.write(fd, KEYS)
    while True:
        try:
            if not os.read(fd, 4096):
                break
        except OSError:
            break
    _, status = os.waitpid(pid, 0)
    return time.monotonic() - start, os.waitstatus_to_exitcode(status)


def measure(name, run, program, template, runs):
    times = []
    for _ in range(runs):
        folder = fresh_folder(template)
        try:
            seconds, status = run(program, folder)
            if status != 0 or not os.path.exists(os.path.join(folder, "ZIRVO.EXE")):
                sys.exit(f"{name}: the run did not customize (exit status {status})")
            times.append(seconds)
        finally:
            shutil.rmtree(folder)
    print(f"{name:16} median {statistics.median(times) * 1000:9.1f} ms"
          f"   (min {min(times) * 1000:.1f}, max {max(times) * 1000:.1f}, {runs} runs)")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    program = os.path.abspath(os.path.join(build, "molvanex"))
    with tempfile.TemporaryDirectory() as scratch:
        template = os.path.join(scratch, "T.BIN")
        subprocess.run([os.path.join(build, "make-sample-template"), template], check=True,
                       stdout=subprocess.DEVNULL)
        measure("nobody reading", nobody_reading, program, template, 20)
        measure("a reader", a_reader, program, template, 3)


if __name__ == "__main__":
    main()
