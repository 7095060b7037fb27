#!/usr/bin/python3
"""The agent from the application menu's entry, and its notifications, on a real desktop: Xvfb, a
private session bus, xfwm4, xfce4-panel's tray and dunst as the notification daemon (Debian's).

Usage: notifications_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

Installs the build into a folder of its own (`cmake --install`), starts the agent with
`gtk-launch com.corvane.app` from there, starts a child that leaks memory, and checks from the bus
(dbus-monitor) that the agent sends one Notify call naming the child, which dunst shows. Then
`corvane notifications off`, a second leaking child, and the agent says it left that leak unshown
while no Notify reaches the bus. Exits 77 (skipped) only when Xvfb cannot start.
"""

import os
import re
import secrets
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

NOTIFICATIONS = "org.freedesktop.Notifications"
LEAK_LIMIT = 100  # seconds for a leak to be found: four process scans 10 s apart, with the machine busy


class NotifyMonitor:
    """dbus-monitor on the session bus, keeping every Notify call's string arguments."""

    def __init__(self):
        self.calls = []
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session", f"type='method_call',interface='{NOTIFICATIONS}',member='Notify'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        current = None
        for line in self.process.stdout:
            if line.startswith("method call") and "member=Notify" in line:
                current = []
                self.calls.append(current)
            elif current is not None and line.lstrip().startswith("string "):
                current.append(re.sub(r'^\s*string "(.*)"\s*$', r"\1", line.rstrip("\n")))

    def naming(self, pid):
        """Calls whose texts name pid: "name (PID n)", or "PID n" for one outside the process list."""
        pattern = re.compile(rf"\bPID {pid}\b")
        return [call for call in list(self.calls) if any(pattern.search(argument) for argument in call)]

    def stop(self):
        desktop_session.stop_all([self.process])


class LeakingChild:
    """A child the test starts: named `name`, growing by 8 MiB a second from 24 MiB."""

    def __init__(self, helper, name):
        self.process = subprocess.Popen([helper, name.encode().hex(), "24", "8", "1000"], stdout=subprocess.PIPE,
                                        text=True)
        self.process.stdout.readline()
        self.pid = self.process.pid

    def stop(self):
        self.process.kill()
        self.process.wait()


def bus_owner_pid(bus, name):
    from gi.repository import Gio, GLib
    try:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None,
                              Gio.DBusCallFlags.NONE, 5000, None)
    except GLib.Error:
        return None
    return reply.unpack()[0]


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    background = desktop_session.start_desktop(bus)
    home = os.environ["HOME"]
    dunstrc = os.path.join(home, "dunstrc")
    open(dunstrc, "w").close()
    background.append(subprocess.Popen(["dunst", "-config", dunstrc], stdout=subprocess.DEVNULL,
                                       stderr=open(os.path.join(home, "dunst.log"), "w")))
    monitor = NotifyMonitor()
    children = []
    launched = None
    agent_pid = None
    try:
        if not checks.check(desktop_session.wait_for(lambda: desktop_session.name_has_owner(bus, NOTIFICATIONS)),
                            f"dunst provides {NOTIFICATIONS}"):
            return checks.report()

        prefix = os.path.join(home, "installed")
        installed = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
        checks.check(installed.returncode == 0, f"cmake --install into {prefix}")
        env = dict(os.environ, PATH=os.path.join(prefix, "bin") + ":" + os.environ["PATH"],
                   XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/share")
        installed_corvane = os.path.join(prefix, "bin", "corvane")

        # The menu's entry starts the agent; its output comes to us through gtk-launch's.
        launched = subprocess.Popen(["gtk-launch", "com.corvane.app"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, env=env)
        lines = []
        threading.Thread(target=lambda: lines.extend(line.rstrip("\n") for line in launched.stdout), daemon=True).start()
        checks.check(launched.wait(timeout=30) == 0, "gtk-launch com.corvane.app exits 0")
        agent_pid = desktop_session.wait_for(lambda: bus_owner_pid(bus, "com.corvane.app"), timeout=30)
        if not checks.check(agent_pid is not None, "the entry started the agent: com.corvane.app is on the bus"):
            print("\n".join(lines))
            return checks.report()
        checks.check(os.path.realpath(f"/proc/{agent_pid}/exe") == os.path.realpath(installed_corvane),
                     f"the agent is the installed {installed_corvane}")
        checks.check(desktop_session.wait_for(lambda: desktop_session.Agent.ACTIVE in lines),
                     'it prints "[Corvane] Menu bar agent active."')
        checks.check(desktop_session.wait_for(
            lambda: f"org.kde.StatusNotifierItem-{agent_pid}-1" in desktop_session.registered_items(bus)),
            "its status item registers with the tray")

        helper = os.path.join(build, "test-helpers", "named_memory")
        first = LeakingChild(helper, "leak" + secrets.token_hex(4))
        children.append(first)
        tag = f"PID {first.pid}"
        calls = desktop_session.wait_for(lambda: monitor.naming(first.pid), timeout=LEAK_LIMIT, interval=0.5)
        if not checks.check(bool(calls), f"a Notify call names the leaking child {tag}"):
            print(f"{len(monitor.calls)} Notify call(s) seen; the agent said:\n" + "\n".join(lines))
        else:
            arguments = calls[0]
            checks.check(arguments[:3] == ["Corvane", "com.corvane.app", "Memory leak suspected"],
                         f"from Corvane, with its icon, saying a leak is suspected: {arguments}")
            checks.check(re.search(r"PID \d+\)? grew by \d+ MB and is still growing\.", arguments[3]) is not None,
                         f"the body gives the growth: {arguments[3]!r}")
            shown = subprocess.run(["dunstctl", "count", "displayed"], capture_output=True, text=True)
            history = subprocess.run(["dunstctl", "count", "history"], capture_output=True, text=True)
            counted = [int(x) for x in (shown.stdout.strip(), history.stdout.strip()) if x.isdigit()]
            checks.check(sum(counted) >= 1, f"dunst has it (displayed {shown.stdout.strip()}, history {history.stdout.strip()})")
        time.sleep(2 * 10 + 1)  # two more scans: the same leak is not notified again
        checks.check(len(monitor.naming(first.pid)) == 1,
                     f"the lasting leak is notified once ({len(monitor.naming(first.pid))})")

        off = subprocess.run([installed_corvane, "notifications", "off"], capture_output=True, text=True, env=env)
        checks.check(off.stdout == "Desktop notifications turned off.\n", f"corvane notifications off: {off.stdout!r}")
        time.sleep(1)  # a call sent just before the setting changed has reached the bus by now
        # Other processes on this machine may leak too: from now on none of them is notified either.
        before_off = len(monitor.calls)
        second = LeakingChild(helper, "leak" + secrets.token_hex(4))
        children.append(second)
        tag = re.compile(rf"\bPID {second.pid}\b")
        passed_over = desktop_session.wait_for(
            lambda: [line for line in lines if line.startswith("[Notifications] Not shown, notifications are off:")
                     and tag.search(line)], timeout=LEAK_LIMIT, interval=0.5)
        checks.check(bool(passed_over), f"the agent found the second leak (PID {second.pid}) and left it unshown: {passed_over}")
        time.sleep(1)  # a call sent with that line would be on the bus by now
        checks.check(not monitor.naming(second.pid), f"no Notify call names the second child: {monitor.naming(second.pid)}")
        checks.check(len(monitor.calls) == before_off,
                     f"no Notify call at all once off ({len(monitor.calls) - before_off} more)")
    finally:
        for child in children:
            child.stop()
        if agent_pid is not None and not process_gone(agent_pid):
            os.kill(agent_pid, signal.SIGTERM)
            checks.check(desktop_session.wait_for(lambda: process_gone(agent_pid), timeout=30),
                         "the agent ends on SIGTERM")
        monitor.stop()
        desktop_session.stop_all(background)
    return checks.report()


if __name__ == "__main__":
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-notify-"))
