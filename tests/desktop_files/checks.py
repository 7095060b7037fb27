"""What the desktop-file and completion tests share."""

import os
import re


class Checks:
    """Named checks, printed as they run; status() lists the failures and gives the exit status."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what):
        print(("ok    " if condition else "FAIL  ") + what, flush=True)
        if not condition:
            self.failures.append(what)
        return condition

    def status(self):
        for failure in self.failures:
            print("failed: " + failure)
        return 1 if self.failures else 0


def completion_commands(source):
    """The command words the bash completion offers first."""
    with open(os.path.join(source, "data", "corvane.bash-completion")) as f:
        words = re.search(r'local commands="([^"]*)"', f.read())
    return words.group(1).split() if words else []
