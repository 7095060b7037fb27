#!/usr/bin/python3
"""The bash completion, driven through bash: the function bash-completion registers for corvane is
called the way bash calls it on Tab, and one Tab is typed into an interactive bash on a terminal.
Process ids are completed against children this test starts (and reaps), one of them with a name
of control characters, invalid UTF-8 and quotes.

Usage: completion_test.py SOURCE_FOLDER
"""

import os
import pty
import select
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

# Sets its own name (the bytes of argv[1], in hex), says so, and waits for its stdin to close.
NAMED_CHILD = ("import ctypes, sys\n"
               "ctypes.CDLL(None).prctl(15, ctypes.c_char_p(bytes.fromhex(sys.argv[1])), 0, 0, 0)\n"
               "print('ready', flush=True)\n"
               "sys.stdin.read()\n")


class Child:
    def __init__(self, name):
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", NAMED_CHILD, name.hex()],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.process.stdout.readline()
        self.pid = self.process.pid

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def complete(completion, words):
    """COMPREPLY after bash's completion function for `words` (the last one being completed)."""
    script = (f"source {BASH_COMPLETION}\nsource {completion}\n"
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
              "function=$(complete -p \"$1\" | sed -E 's/.* -F ([^ ]+) .*/\\1/')\n"
              "\"$function\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
              "((${#COMPREPLY[@]} == 0)) || printf '%s\\0' \"${COMPREPLY[@]}\"\n")
    done = subprocess.run(["bash", "-c", script, "bash"] + words, capture_output=True,
                          env={"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "HOME": os.environ.get("HOME", "/")})
    return [entry.decode("utf-8", "replace") for entry in done.stdout.split(b"\0")[:-1]]


def typed_tab(completion, text, expected):
    """What an interactive bash on a terminal echoes after `text` and one Tab (read until `expected`
    shows, or five seconds)."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"],
                   {"PATH": os.environ["PATH"], "TERM": "dumb", "LANG": "C.UTF-8", "PS1": "$ ", "INPUTRC": "/dev/null"})
    output = b""

    def read_until(marker, timeout=10):
        nonlocal output
        give_up = time.monotonic() + timeout
        while marker not in output and time.monotonic() < give_up:
            ready, _, _ = select.select([terminal], [], [], 0.2)
            if ready:
                try:
                    output += os.read(terminal, 4096)
                except OSError:
                    break

    try:
        os.write(terminal, f"source {BASH_COMPLETION}; source {completion}; echo loaded\n".encode())
        read_until(b"loaded\r\n$ ")
        output = b""
        os.write(terminal, text.encode() + b"\t")
        read_until(expected.encode(), timeout=5)
        return output.decode("utf-8", "replace")
    finally:
        os.write(terminal, b"\x03exit\n")
        os.close(terminal)
        os.waitpid(pid, 0)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    completion = os.path.join(os.path.abspath(sys.argv[1]), "data", "corvane.bash-completion")
    checks = Checks()
    if not checks.check(os.path.exists(BASH_COMPLETION), f"{BASH_COMPLETION} is installed (Debian package bash-completion)"):
        return checks.report()

    cases = [
        (["corvane", "pr"], ["preset"]),
        (["Corvane", "pr"], ["preset"]),
        (["corvane", "re"], ["reclaim-vms"]),
        (["corvane", "v"], ["version"]),
        (["corvane", "n"], ["notifications"]),
        (["corvane", "preset", ""], ["balanced", "road-warrior", "gaming", "dev", "ludicrous"]),
        (["corvane", "PROFILE", "ro"], ["road-warrior"]),
        (["corvane", "menubar-metric", ""], ["watts", "cpu", "ram", "battery", "temp"]),
        (["corvane", "zero-dark-wake", ""], ["on", "off"]),
        (["corvane", "notifications", "of"], ["off"]),
        (["corvane", "awdl", ""], ["gate", "ungate"]),
        (["corvane", "start-at-login", "s"], ["status"]),
        (["corvane", "status", "-"], ["--json"]),
        (["corvane", "charge-limit", ""], []),
        (["corvane", "preset", "gaming", ""], []),
        (["corvane", "throttle", "x"], []),
    ]
    for words, expected in cases:
        got = complete(completion, words)
        checks.check(sorted(got) == sorted(expected), f"{' '.join(words)!r}<Tab> offers {expected}: {got}")

    plain = Child(b"corvane-tab-kid")
    hostile = Child(b"\x1b[2J\"q'\xff\n")
    try:
        for command in ("throttle", "unthrottle", "pwm"):
            got = complete(completion, ["corvane", command, str(plain.pid)])
            # Another process's id may start with the child's: then the list shows each with its name.
            checks.check(got == [str(plain.pid)] or f"{plain.pid} corvane-tab-kid" in got,
                         f"'corvane {command} {plain.pid}'<Tab> completes the child's pid: {got}")
        listed = complete(completion, ["corvane", "throttle", ""])
        checks.check(f"{plain.pid} corvane-tab-kid" in listed and f"{hostile.pid} ?[2J\"q'??" in listed,
                     "an empty pid lists every process with its name, control bytes and invalid UTF-8 shown as ?")
        checks.check(all(entry.isprintable() for entry in listed), "no listed name holds a control character")
        checks.check(all(entry.split(" ", 1)[0].isdigit() for entry in listed), "every entry starts with a pid")
        checks.check(complete(completion, ["corvane", "pwm", str(plain.pid), ""]) == [],
                     "the percent after a pid is not completed")
    finally:
        plain.stop()
        hostile.stop()

    line = typed_tab(completion, "corvane pr", "corvane preset ")
    checks.check("corvane preset " in line, f"typing 'corvane pr' and Tab in an interactive bash gives 'corvane preset ': {line!r}")
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
