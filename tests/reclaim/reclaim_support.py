"""What the reclaim tests share: skipping, the private pid namespace they run in, waiting, running
`corvane reclaim-vms` and reading its lines, stopping a daemon they started, and the closing report."""

import os
import re
import signal
import subprocess
import sys
import time

SKIP = 77
MiB = 1 << 20


def skip(why):
    print("SKIP:", why)
    sys.exit(SKIP)


def in_private_namespace(argv, mounts=False):
    """Runs this script again in a pid namespace of its own (with its own /proc), so that no machine,
    container or daemon of the host is ever seen or touched; returns at once when already there. With
    mounts, in a mount namespace of its own too, so that what it mounts never reaches the host."""
    if os.environ.get("CORVANE_RECLAIM_PIDNS") == "1":
        return
    unshare = "/usr/bin/unshare"
    if not os.path.exists(unshare):
        skip("no unshare tool")
    flags = ["--pid", "--fork", "--kill-child", "--mount-proc"] + (["--mount", "--propagation", "private"] if mounts else [])
    probe = subprocess.run([unshare] + flags + ["true"], capture_output=True)
    if probe.returncode != 0:
        skip("no private namespace here: " + probe.stderr.decode().strip())
    os.execve(unshare, [unshare] + flags + [sys.executable] + argv, dict(os.environ, CORVANE_RECLAIM_PIDNS="1"))


def wait_for(predicate, seconds, what, every=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(every)
    raise AssertionError("timed out waiting for " + what)


def run_reclaim(command, **kwargs):
    """Runs command (a `corvane reclaim-vms ...` line, perhaps behind a user switch), prints what it
    said and how long it took, and returns the completed run."""
    started = time.monotonic()
    run = subprocess.run(command, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL, **kwargs)
    took = time.monotonic() - started
    extra = command[command.index("reclaim-vms") + 1:]
    print(f"$ corvane reclaim-vms {' '.join(extra)}   ({took:.2f} s, exit {run.returncode})")
    print(run.stdout, end="")
    if run.stderr:
        print(run.stderr, end="")
    return run


def machine_lines(output):
    """{pid: (name, message)} from the "VM [<name> PID <pid>]: <message>" lines; any other line fails."""
    lines = {}
    for line in output.splitlines():
        match = re.match(r"VM \[(.*) PID (\d+)\]: (.*)$", line)
        assert match, "unexpected line: " + line
        lines[int(match.group(2))] = (match.group(1), match.group(3))
    return lines


def stop_daemon(daemon):
    """Asks a daemon the test started to end, then kills it if it has not within 30 s; reaps it."""
    daemon.send_signal(signal.SIGTERM)
    try:
        daemon.wait(timeout=30)
    except subprocess.TimeoutExpired:
        daemon.kill()
        daemon.wait()


def report(failures):
    """Prints the failures and the one-line summary; returns the exit status."""
    for failure in failures:
        print("FAIL:", failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0
