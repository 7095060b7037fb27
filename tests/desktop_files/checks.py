"""What the desktop-file and completion tests share; their checks are the desktop tests' Checks."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from desktop_session import Checks  # noqa: E402

__all__ = ["Checks", "completion_commands"]


def completion_commands(source):
    """The command words the bash completion offers first."""
    with open(os.path.join(source, "data", "corvane.bash-completion")) as f:
        words = re.search(r'local commands="([^"]*)"', f.read())
    return words.group(1).split() if words else []
