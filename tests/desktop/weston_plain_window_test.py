#!/usr/bin/python3
"""The agent on a Wayland compositor that offers no layer-shell, with no XWayland: weston on its headless
back end, a private session bus, AT-SPI.

Usage: weston_plain_window_test.py CORVANE_EXECUTABLE BUILD_FOLDER

Checks that the agent says once why the popover cannot be placed next to the tray icon, that Activate
opens the popover as a normal window on the compositor's screen (found on weston's own screenshots) and a
second activation closes it, and that a second `corvane` opens it again without saying it twice.
Saves a screenshot of the open window as BUILD_FOLDER/weston-plain-window.png.
Exits 77 (skipped) only when weston, weston-screenshooter or convert is not installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402
from wayland_desktop_test import POPOVER_WIDTH, changed_box  # noqa: E402

WIDTH, HEIGHT = 1280, 800
NOTICE = ("[Corvane] The compositor offers no layer-shell and there is no XWayland, so the popover cannot be "
          "placed next to the tray icon: it opens as a normal window.")
# A still, plain screen: no panel or clock, and windows that come and go without a fade, so every
# changed pixel is the agent's.
WESTON_CONFIG = """[core]
idle-time=0

[shell]
panel-position=none
background-color=0xff204060
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none

[input-method]
path=
"""


class Session:
    """A private bus and weston (headless, pixman renderer, screenshots allowed by --debug)."""

    def __init__(self, top):
        self.top = top
        self.processes = []
        self.home = os.path.join(top, "home")
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(top, "weston.ini"), "w") as f:
            f.write(WESTON_CONFIG)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                                 "NO_AT_BRIDGE", "SESSION_MANAGER", "XDG_SESSION_TYPE", "GDK_BACKEND", "SWAYSOCK")}
        self.env.update({"HOME": self.home, "XDG_RUNTIME_DIR": runtime,
                         "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                         "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                         "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"), "GTK_A11Y": "atspi"})
        self.socket = os.path.join(runtime, "wayland-weston")

    def start(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True, env=self.env)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        os.environ.update(self.env)  # this process's own D-Bus and AT-SPI clients join the same bus
        weston = ["weston", "--backend=headless-backend.so", "--use-pixman", f"--width={WIDTH}",
                  f"--height={HEIGHT}", "--socket=" + os.path.basename(self.socket), "--debug",
                  "--config=" + os.path.join(self.top, "weston.ini")]
        log = open(os.path.join(self.top, "weston.log"), "w")
        self.processes.append(subprocess.Popen(weston, env=self.env, stdout=log, stderr=subprocess.STDOUT))
        if not desktop_session.wait_for(lambda: os.path.exists(self.socket), timeout=20):
            raise RuntimeError("weston did not start:\n" + self.weston_log()[-2000:])
        self.env["WAYLAND_DISPLAY"] = self.socket
        os.environ["WAYLAND_DISPLAY"] = self.socket

    def weston_log(self):
        with open(os.path.join(self.top, "weston.log"), errors="replace") as f:
            return f.read()

    def screenshot(self, path):
        """weston-screenshooter names its file by the time; each shot is taken in a folder of its own."""
        with tempfile.TemporaryDirectory(dir=self.top) as folder:
            subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, check=True, timeout=20)
            (name,) = os.listdir(folder)
            shutil.move(os.path.join(folder, name), path)
        return path

    def stop(self):
        desktop_session.stop_all(self.processes)


def inner(session, corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    shots = os.path.join(session.top, "shots")
    os.makedirs(shots)
    time.sleep(1)  # the background's first frame
    empty = session.screenshot(os.path.join(shots, "empty.png"))

    agent = desktop_session.Agent(corvane, env=session.env)
    try:
        checks.check(agent.wait_active(), 'agent prints "[Corvane] Menu bar agent active."')
        notices = lambda: [line for line in agent.lines if "cannot be placed" in line]  # noqa: E731
        checks.check(notices() == [NOTICE], f"the agent says once why the popover is a normal window ({notices()})")
        item = f"org.kde.StatusNotifierItem-{agent.pid}-1"
        checks.check(desktop_session.wait_for(lambda: desktop_session.name_has_owner(bus, item)),
                     f"{item} is on the bus")
        ui = desktop_session.AgentAccessibility(agent.pid)
        checks.check(not ui.popover_showing(), "the popover is hidden before any activation")

        desktop_session.activate(bus, item, 700, 10)
        if checks.check(desktop_session.wait_for(ui.popover_showing), "Activate opens the popover"):
            time.sleep(0.5)  # the first frame after the map
            shot = session.screenshot(os.path.join(shots, "open.png"))
            box = changed_box(empty, shot)
            checks.check(box is not None and abs(box[2] - POPOVER_WIDTH) <= 2 and box[3] >= POPOVER_WIDTH - 2,
                         f"the compositor shows the popover as a {POPOVER_WIDTH} px wide window (found {box})")
            shutil.copy(shot, os.path.join(build, "weston-plain-window.png"))
            checks.check(ui.wait_find(name="CPU %") is not None, 'the window holds the dashboard ("CPU %")')
            desktop_session.activate(bus, item, 700, 10)
            checks.check(desktop_session.wait_for(lambda: not ui.popover_showing()), "a second Activate closes it")
            time.sleep(0.5)
            left = changed_box(empty, session.screenshot(os.path.join(shots, "closed.png")))
            checks.check(left is None,
                         f"closed, the window is gone from the screen ({left})")

        # A second start hands the activation to the running agent and says nothing of the placement.
        second = subprocess.run([corvane], env=session.env, capture_output=True, text=True, timeout=30)
        checks.check(second.returncode == 0, f"a second corvane exits 0 ({second.returncode})")
        checks.check("cannot be placed" not in second.stdout + second.stderr,
                     f"a second corvane does not repeat the notice ({second.stdout.strip()!r})")
        checks.check(desktop_session.wait_for(ui.popover_showing), "a second corvane opens the popover")
        desktop_session.activate(bus, item, 0, 0)
        desktop_session.wait_for(lambda: not ui.popover_showing())
        checks.check(notices() == [NOTICE], f"after three openings the notice was still said once ({len(notices())})")
        checks.check(agent.process.poll() is None, "the agent is still running")
    finally:
        agent.stop()
    return checks.report()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    missing = [tool for tool in ("weston", "weston-screenshooter", "dbus-daemon", "convert")
               if shutil.which(tool) is None]
    if missing:
        print(f"SKIP: not installed: {', '.join(missing)}")
        return desktop_session.SKIP
    corvane, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="corvane-weston-", ignore_cleanup_errors=True) as top:
        session = Session(top)
        try:
            session.start()
            return inner(session, corvane, build)
        except Exception:
            print("--- weston.log\n" + session.weston_log()[-3000:])
            raise
        finally:
            session.stop()


if __name__ == "__main__":
    sys.exit(main())
