"""Runs a program on a throwaway desktop of its own: `on_private_desktop.py PROGRAM [ARGUMENTS...]`.
A fresh Xvfb on a display it picks itself (no race with other servers starting at once), a
temporary HOME and runtime folder, and a private session bus; the exit status is the program's,
or 77 when Xvfb cannot start."""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(desktop_session.run_command_on_private_desktop(sys.argv[1:], "corvane-display-"))
