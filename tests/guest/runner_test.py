#!/usr/bin/python3
"""The guest runner itself, on one boot: a command's output and exit code come back, it runs as
root in the caller's working folder with the environment it was given, and what it writes stays in
the guest. Then a background guest: its QMP socket answers and stopping the runner stops QEMU.
  runner_test.py GUEST_DIR
"""

import json
import os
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
    run_checks(guest_dir)
    background_checks(guest_dir)
    print(f"{len(failures)} check(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
