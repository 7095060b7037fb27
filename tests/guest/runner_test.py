#!/usr/bin/python3
"""The guest runner itself: a command's output and exit code come back, it runs as root in the
caller's working folder with the environment it was given, and what it writes stays in the guest;
a background guest's QMP socket answers and stopping the runner stops QEMU; a command that never
ends is cut at the timeout with 124 and its QEMU stopped.
  runner_test.py GUEST_DIR
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "guest.py")
failures = []


def check(ok, what, detail=""):
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok else f" ({detail})"))
    if not ok:
        failures.append(what)
    return ok


def start_hanging(guest_dir):
    """A guest whose command never ends, cut by the runner's timeout (runs beside the other checks)."""
    return subprocess.Popen(
        [RUNNER, "run", "--dir", guest_dir, "--scenario", "plain", "--no-host-root", "--keep",
         "--timeout", "20", "--", "sleep", "100000"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def hanging_checks(proc):
    _, err = proc.communicate(timeout=120)
    check(proc.returncode == 124, "a command past the timeout gives 124", f"got {proc.returncode}: {err}")
    check("timed out after 20 s" in err, "and the runner says it timed out", err)
    kept = [line.split("job folder kept: ", 1)[1].strip() for line in err.splitlines()
            if "job folder kept: " in line]
    if not check(len(kept) == 1, "and it names its job folder", err):
        return
    # A QEMU of that run would name its job folder on its command line.
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if kept[0].encode() in f.read():
                    left.append(pid)
        except OSError:
            pass
    check(not left, "and its QEMU is gone", left)
    shutil.rmtree(kept[0], ignore_errors=True)


def run_checks(guest_dir):
    with tempfile.TemporaryDirectory(prefix="corvane-guest-runner-") as cwd:
        marker = os.path.join(cwd, "written-in-guest")
        script = ('echo "cwd=$(pwd)"; echo "uid=$(id -u)"; echo "given=$CORVANE_GIVEN"; '
                  f'echo inside > {marker} && cat {marker}; echo to-stderr >&2; exit 7')
        result = subprocess.run(
            [RUNNER, "run", "--dir", guest_dir, "--scenario", "plain", "--cwd", cwd,
             "--env", "CORVANE_GIVEN=forty two", "--", "sh", "-c", script],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
        if result.returncode == 77:
            print(result.stderr, end="")
            sys.exit(77)
        out = result.stdout.splitlines()
        check(result.returncode == 7, "the command's exit code comes back", f"got {result.returncode}: {result.stderr}")
        check(f"cwd={cwd}" in out, "the command runs in the caller's working folder", out)
        check("uid=0" in out, "the command runs as root", out)
        check("given=forty two" in out, "the command gets the environment it was given", out)
        check("inside" in out, "the command can write where the host's root is read-only", out)
        check("to-stderr" in out, "the command's standard error comes back too", out)
        check(not os.path.exists(marker), "what the guest wrote did not reach the host", marker)


def qmp(path, *commands):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(20)
        s.connect(path)
        reader = s.makefile("r")
        greeting = json.loads(reader.readline())
        answers = []
        for command in ("qmp_capabilities",) + commands:
            s.sendall(json.dumps({"execute": command}).encode() + b"\n")
            while True:
                answer = json.loads(reader.readline())
                if "event" not in answer:
                    break
            answers.append(answer)
        return greeting, answers[1:]


def background_checks(guest_dir):
    runner = subprocess.Popen(
        [RUNNER, "start", "--dir", guest_dir, "--scenario", "balloon", "--touch", "64",
         "--no-host-root"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = runner.stdout.readline()
        info = json.loads(line) if line else {}
        check("pid" in info and "qmp" in info, "the runner reports the guest's pid and QMP socket", line)
        if "pid" not in info:
            return
        with open(f"/proc/{info['pid']}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")
        check(os.path.basename(argv[0].decode()).startswith("qemu-system"),
              "the reported pid is QEMU's", argv[0])
        greeting, answers = qmp(info["qmp"], "query-balloon")
        check("QMP" in greeting, "the QMP socket greets", greeting)
        actual = answers[0].get("return", {}).get("actual")
        check(actual == 512 * 1024 * 1024, "the balloon driver reports all 512 MiB", answers[0])
        runner.stdin.close()
        code = runner.wait(60)
        check(code == 0, "the runner stops when its input closes", code)
        check(not os.path.exists(f"/proc/{info['pid']}"), "QEMU is gone after the runner stopped", info["pid"])
    finally:
        if runner.poll() is None:
            runner.terminate()
            runner.wait(60)


def main():
    guest_dir = sys.argv[1]
    hanging = start_hanging(guest_dir)
    try:
        run_checks(guest_dir)
        background_checks(guest_dir)
        hanging_checks(hanging)
    finally:
        if hanging.poll() is None:
            hanging.terminate()
            hanging.wait(60)
    print(f"{len(failures)} check(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
