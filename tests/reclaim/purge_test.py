#!/usr/bin/python3
"""corvane purge against the real kernel: the page cache falls.

As root (here): a file the test writes and reads back fills the page cache; `corvane purge` drops it
and says how much it freed, which /proc/meminfo confirms. As an ordinary user (run with --as-user UID
by a root caller): the user's own delegated cgroup v2 is reclaimed where the machine has one, else
the command says why it cannot, naming no effect.

Usage: purge_test.py CORVANE [--as-user UID AS_USER_HELPER]
Exit 77 when not run as root."""

import os
import re
import subprocess
import sys
import shutil
import tempfile

MiB = 1 << 20
DONE = re.compile(r"Done\. Freed (\d+) MB of page cache \(cached (\d+) MB -> (\d+) MB\)\.")


def cached_mb():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("Cached:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no Cached line in /proc/meminfo")


def fill_page_cache(folder, mb):
    path = os.path.join(folder, "cache-filler")
    block = os.urandom(MiB)
    with open(path, "wb") as out:
        for _ in range(mb):
            out.write(block)
        out.flush()
        os.fsync(out.fileno())
    with open(path, "rb") as back:
        while back.read(8 * MiB):
            pass
    return path


def purge(command):
    run = subprocess.run(command, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    print("$", " ".join(command[-2:]), f"(exit {run.returncode})")
    print(run.stdout, end="")
    print(run.stderr, end="")
    lines = run.stdout.splitlines()
    assert run.returncode == 0, "purge exited with " + str(run.returncode)
    assert lines[:1] == ["Purging inactive RAM caches..."], lines
    assert len(lines) == 2, lines
    return lines[1]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    corvane = sys.argv[1]
    if os.geteuid() != 0:
        print("SKIP: the root purge needs root")
        return 77
    failures = []
    folder = tempfile.mkdtemp(prefix="corvane-purge-", dir="/var/tmp")
    try:
        fill_page_cache(folder, 256)
        before = cached_mb()
        line = purge([corvane, "purge"])
        after = cached_mb()
        print(f"as root: Cached {before:.0f} MB -> {after:.0f} MB")
        match = DONE.fullmatch(line)
        if not match:
            failures.append(f"root purge said {line!r}")
        else:
            freed, said_before, said_after = (int(g) for g in match.groups())
            if freed < 200:
                failures.append(f"only {freed} MB freed with 256 MB of the test's own file in the cache")
            if said_before - said_after != freed:
                failures.append(f"{freed} MB freed is not {said_before} - {said_after}")
        if before - after < 200:
            failures.append(f"Cached fell by {before - after:.0f} MB only")

        if len(sys.argv) == 5 and sys.argv[2] == "--as-user":
            uid, as_user = sys.argv[3], sys.argv[4]
            fill_page_cache(folder, 64)
            # What the user runs must be within the user's reach: the build folder may sit in a private one.
            reachable = tempfile.mkdtemp(prefix="corvane-purge-user-")
            os.chmod(reachable, 0o755)
            shutil.copy2(corvane, os.path.join(reachable, "corvane"))
            try:
                line = purge([as_user, uid, os.path.join(reachable, "corvane"), "purge"])
            finally:
                shutil.rmtree(reachable, ignore_errors=True)
            if DONE.fullmatch(line):
                print("as a user: the user's own cgroup was reclaimed")
            elif not (line.startswith("Purge failed: ") and line.endswith(
                    "dropping the system's page cache needs root, and no cgroup v2 memory group of this user's "
                    "can be reclaimed here.")):
                failures.append(f"user purge said {line!r}")
    finally:
        subprocess.run(["rm", "-rf", folder])
    for failure in failures:
        print("FAIL:", failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
