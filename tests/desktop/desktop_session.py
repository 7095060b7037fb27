"""A throwaway desktop for the agent's tests and benchmarks: Xvfb on a free display, a temporary
HOME with a one-plugin xfce4-panel (its tray provides org.kde.StatusNotifierWatcher), xfwm4, and
helpers to drive the agent over D-Bus and read its popover through AT-SPI.

Runs under /usr/bin/python3 (Debian's), which has python3-gi and python3-pyatspi."""

import os
import shutil
import signal
import subprocess
import threading
import time

PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

WATCHER = "org.kde.StatusNotifierWatcher"


class NoXvfb(Exception):
    pass


def wait_for(condition, timeout=20.0, interval=0.1):
    """Polls until condition() is truthy; returns its last value (falsy on timeout)."""
    give_up = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except Exception:  # a window or name that is not there yet
            value = None
        if value or time.monotonic() > give_up:
            return value
        time.sleep(interval)


class Checks:
    """Named checks, printed as they run; report() lists the failures and gives the exit status."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what):
        print(("ok    " if condition else "FAIL  ") + what, flush=True)
        if not condition:
            self.failures.append(what)
        return condition

    def report(self):
        if not self.failures:
            return 0
        print(f"{len(self.failures)} check(s) failed:")
        for failure in self.failures:
            print("  " + failure)
        return 1


SKIP = 77
SCREEN = "1280x800x24"


def run_on_private_desktop(script, arguments, prefix, quiet=False, screen=SCREEN):
    """Runs `script --inner arguments...` on a fresh Xvfb (screen: WIDTHxHEIGHTxDEPTH) in a temporary
    HOME, inside a private session bus, so the panel, xfconfd and the agent share it; returns its exit
    status, or SKIP (saying why) when Xvfb cannot start."""
    import sys
    import tempfile
    with tempfile.TemporaryDirectory(prefix=prefix, ignore_cleanup_errors=True) as home:
        try:
            session = DesktopSession(home, screen)
        except NoXvfb as reason:
            print(f"SKIP: {reason}", file=sys.stderr if quiet else sys.stdout)
            return SKIP
        with session:
            inner = [sys.executable, os.path.abspath(script), "--inner"] + [str(a) for a in arguments]
            return subprocess.run(["dbus-run-session", "--"] + inner, env=session.env,
                                  stderr=subprocess.DEVNULL if quiet else None).returncode


def run_command_on_private_desktop(command, prefix):
    """Runs command on a fresh Xvfb in a temporary HOME and runtime folder, inside a private session
    bus (so GTK's accessibility bus is the session's own, never one started for another test);
    returns its exit status, or SKIP (saying why) when Xvfb cannot start."""
    import tempfile
    with tempfile.TemporaryDirectory(prefix=prefix, ignore_cleanup_errors=True) as home:
        try:
            session = DesktopSession(home)
        except NoXvfb as reason:
            print(f"SKIP: {reason}")
            return SKIP
        with session:
            return subprocess.run(["dbus-run-session", "--"] + list(command), env=session.env).returncode


def accessibility_bus_checks(checks, bus):
    """The accessibility bus this session's clients reach lives in the session's own runtime
    folder: one shared with another test's session makes AT-SPI clients abort."""
    from gi.repository import Gio, GLib
    try:
        reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None,
                              Gio.DBusCallFlags.NONE, 10000, None)
        address = reply.unpack()[0]
    except GLib.Error as error:
        address = f"(none: {error.message})"
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    paths = [part.split("=", 1)[1] for part in address.split(",") if part.split("=", 1)[0].endswith("path")]
    checks.check(bool(runtime) and bool(paths) and all(path.startswith(runtime + "/") for path in paths),
                 f"the accessibility bus ({address}) lies in the session's runtime folder ({runtime})")


def test_main(script, usage, inner, prefix, screen=SCREEN):
    """The command line of a desktop test, `script CORVANE_EXECUTABLE BUILD_FOLDER`: runs the script
    again on a private desktop (an Xvfb screen of the given size), where its --inner run calls
    inner(corvane, build); the exit status."""
    import sys
    if len(sys.argv) >= 2 and sys.argv[1] == "--inner":
        return inner(sys.argv[2], sys.argv[3])
    if len(sys.argv) != 3:
        print(usage)
        return 2
    return run_on_private_desktop(script, [os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])], prefix,
                                  screen=screen)


class DesktopSession:
    """Xvfb on a display it picks itself, and the environment of a fresh user session."""

    def __init__(self, home, screen=SCREEN):
        self.home = home
        xvfb = shutil.which("Xvfb")
        if xvfb is None:
            raise NoXvfb("Xvfb is not installed (Debian package xvfb)")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            [xvfb, "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(home, "xvfb.log"), "w"))
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.xvfb.wait()
            with open(os.path.join(home, "xvfb.log")) as log:
                raise NoXvfb("Xvfb could not start: " + log.read().strip()[-300:])
        self.display = ":" + number.decode().strip()

        config = os.path.join(home, ".config")
        panel = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(panel)
        with open(os.path.join(panel, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_CONFIG)
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SESSION_BUS_PID",
                                 "AT_SPI_BUS_ADDRESS", "XAUTHORITY", "NO_AT_BRIDGE", "SESSION_MANAGER",
                                 "XDG_SESSION_TYPE", "GDK_BACKEND")}
        self.env.update({
            "HOME": home,
            "DISPLAY": self.display,
            "XDG_CONFIG_HOME": config,
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_RUNTIME_DIR": runtime,
            "GTK_A11Y": "atspi",
        })

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.xvfb.terminate()
        try:
            self.xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()


def _log(name):
    return open(os.path.join(os.environ["HOME"], name + ".log"), "w")


def name_has_owner(bus, name):
    from gi.repository import Gio, GLib
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def scaled_environment(scale):
    """This process's environment with GTK's whole-window scale set (GDK_SCALE), as a HiDPI desktop
    gives it to every application."""
    return dict(os.environ, GDK_SCALE=str(scale))


def start_window_manager(env=None):
    process = subprocess.Popen(["xfwm4"], stdout=_log("xfwm4"), stderr=subprocess.STDOUT, env=env)
    time.sleep(0.5)
    return process


def start_panel(bus, env=None):
    """xfce4-panel with its tray; returns it once the tray's watcher is on the bus."""
    process = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], stdout=_log("panel"), stderr=subprocess.STDOUT,
                               env=env)
    if not wait_for(lambda: name_has_owner(bus, WATCHER), timeout=30):
        stop_all([process])
        with open(os.path.join(os.environ["HOME"], "panel.log")) as log:
            raise RuntimeError("xfce4-panel's tray did not provide " + WATCHER + ":\n" + log.read()[-2000:])
    return process


def stop_panel(bus, process):
    """Ends the panel and waits until its watcher has left the bus."""
    stop_all([process])
    wait_for(lambda: not name_has_owner(bus, WATCHER), timeout=30)


def start_desktop(bus, scale=None):
    """xfwm4 and xfce4-panel (at GTK's scale, where one is given); returns their processes once the
    tray's watcher is on the bus."""
    env = scaled_environment(scale) if scale is not None else None
    window_manager = start_window_manager(env)
    try:
        return [window_manager, start_panel(bus, env)]
    except Exception:
        stop_all([window_manager])
        raise


def stop_all(processes):
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
    for process in processes:
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def registered_items(bus):
    from gi.repository import Gio, GLib
    reply = bus.call_sync(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), None,
                          Gio.DBusCallFlags.NONE, 5000, None)
    return [entry.split("/")[0] for entry in reply.unpack()[0]]


def get_all(bus, item):
    from gi.repository import Gio, GLib
    try:
        reply = bus.call_sync(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None, Gio.DBusCallFlags.NONE,
                              5000, None)
    except GLib.Error:
        return None
    return reply.unpack()[0]


def activate(bus, item, x, y):
    from gi.repository import Gio, GLib
    bus.call_sync(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                  GLib.Variant("(ii)", (x, y)), None, Gio.DBusCallFlags.NONE, 5000, None)


def activate_many(bus, item, x, y, count):
    """Sends count Activate calls without waiting between them, then waits for every reply."""
    from gi.repository import Gio, GLib
    context = GLib.MainContext.default()
    pending = [count]

    def done(connection, result):
        connection.call_finish(result)
        pending[0] -= 1

    for _ in range(count):
        bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (x, y)),
                 None, Gio.DBusCallFlags.NONE, 5000, None, done)
    give_up = time.monotonic() + 20
    while pending[0] > 0 and time.monotonic() < give_up:
        context.iteration(False)
        time.sleep(0.001)


def tray_button():
    """The centre of the panel's button for the status item, from the panel's accessibility tree.
    The tray plugin runs in its own process and its embedded tree is not always exposed; then the
    plugin's socket (a filler that holds only our item) stands for the button."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    desktop.clear_cache()  # the panel may have restarted since the last look
    for app in desktop:
        try:
            if app is None or app.name != "xfce4-panel":
                continue
            app.clear_cache()
            for role in ("push button", "filler"):
                for node in pyatspi.utils.findAllDescendants(app, lambda n: n.getRoleName() == role):
                    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    if 1 < extents.width < 200 and extents.height > 1 and extents.x >= 0:
                        return extents.x + extents.width // 2, extents.y + extents.height // 2
        except Exception:  # a panel that has just gone
            continue
    return None


def pids_named(name):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/comm") as f:
                    if f.read().strip() == name:
                        found.append(int(entry))
            except OSError:
                pass
    return found


def x_windows(pid):
    """Mapped X windows of pid (by _NET_WM_PID)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    return found.stdout.split()


def popover_window(pid):
    """The agent's popover: its last mapped X window, or None."""
    windows = x_windows(pid)
    return windows[-1] if windows else None


def stat_fields(pid):
    """/proc/<pid>/stat from field 3 (state) on; field n is at index n - 3."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def x_window_geometry(window):
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True)
    return {key: int(value) for key, value in (line.split("=", 1) for line in shell.stdout.split() if "=" in line)
            if value.lstrip("-").isdigit()}


class NamedChild:
    """touch_memory, exec'd through a link in folder named `name`, holding `mib` of memory; `extra` words
    follow (e.g. "busy")."""

    def __init__(self, build, folder, name, mib, *extra):
        self.name = name
        link = os.path.join(folder, name)
        os.symlink(os.path.join(build, "test-helpers", "touch_memory"), link)
        self.process = subprocess.Popen([link, str(mib), *extra], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.pid = self.process.pid
        self.ready = self.process.stdout.readline().strip() == "ready"

    def end(self):
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
        self.process.wait()


def popover_frame(pid):
    """x, y, width, height of the shown popover, from the X server, or None."""
    window = popover_window(pid)
    geometry = x_window_geometry(window) if window else {}
    try:
        return geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]
    except KeyError:
        return None


def find_text_field(ui):
    """The popover's editable text field (the threads tab's filter), or None."""
    for node in ui.nodes():
        if node.getRoleName() == "text":
            try:
                node.queryEditableText()
                return node
            except NotImplementedError:
                continue
    return None


def describe_panel():
    """The panel's accessibility tree, for a failure message."""
    import pyatspi
    lines = []

    def walk(node, depth):
        try:
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            where = f"{extents.x},{extents.y} {extents.width}x{extents.height}"
        except Exception:
            where = "?"
        lines.append("  " * depth + f"{node.getRoleName()} {node.name!r} {where}")
        for child in node:
            if child is not None:
                walk(child, depth + 1)

    desktop = pyatspi.Registry.getDesktop(0)
    desktop.clear_cache()
    for app in desktop:
        if app is not None:
            lines.append(f"application {app.name!r}")
            if app.name == "xfce4-panel":
                walk(app, 1)
    return "\n".join(lines)


class Agent:
    """The built agent as a child; its standard output is collected line by line."""

    ACTIVE = "[Corvane] Menu bar agent active."

    def __init__(self, executable, env=None):
        self.started = time.monotonic()
        self.active_at = None
        self.lines = []
        self._active = threading.Event()
        self.process = subprocess.Popen([executable], stdout=subprocess.PIPE, stderr=_log("agent-stderr"),
                                        text=True, env=env)
        self.pid = self.process.pid
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.rstrip("\n") == self.ACTIVE and self.active_at is None:
                self.active_at = time.monotonic()
                self._active.set()

    def wait_active(self, timeout=30):
        return self._active.wait(timeout)

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            if self.wait_exit(10) is None:
                self.process.kill()
                self.process.wait()


def open_popover(checks, bus, agent):
    """Waits for the agent to start and its item to register, then opens the popover with an Activate
    at the panel's usual place; the agent's accessibility tree once the popover shows, else None."""
    checks.check(agent.wait_active(), "the agent starts")
    item = f"org.kde.StatusNotifierItem-{agent.pid}-1"
    wait_for(lambda: item in registered_items(bus))
    ui = AgentAccessibility(agent.pid)
    activate(bus, item, 900, 28)
    return ui if checks.check(wait_for(ui.popover_showing), "Activate opens the popover") else None


class AgentAccessibility:
    """The agent's accessibility tree, read afresh at every query."""

    def __init__(self, pid):
        import pyatspi
        self.pyatspi = pyatspi
        self.pid = pid
        self.app = wait_for(self._find_app, timeout=30)
        if self.app is None:
            raise RuntimeError(f"the agent (pid {pid}) does not appear on the accessibility bus")

    def _find_app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        desktop.clear_cache()
        for app in desktop:
            if app is not None and app.get_process_id() == self.pid:
                return app
        return None

    def _has(self, node, state):
        return node.getState().contains(state)

    def _showing(self, node):
        return self._has(node, self.pyatspi.STATE_SHOWING)

    def _walk(self, node):
        """Visible nodes under node, depth first; hidden subtrees are skipped. (A control scrolled
        out of view is visible but not showing, and still counts.) A node that goes away while it is
        read (a list re-rendered meanwhile) is left out."""
        from gi.repository import GLib
        try:
            children = list(node)
        except GLib.Error:
            return
        for child in children:
            try:
                if child is None or not self._has(child, self.pyatspi.STATE_VISIBLE):
                    continue
            except GLib.Error:
                continue
            yield child
            yield from self._walk(child)

    @staticmethod
    def _read(node, what):
        """what(node), or None for a node that went away since it was listed."""
        from gi.repository import GLib
        try:
            return what(node)
        except GLib.Error:
            return None

    def nodes(self):
        """Visible nodes of the windows on screen."""
        self.app.clear_cache()
        found = []
        for window in self.app:
            if window is not None and self._showing(window):
                found.append(window)
                found.extend(self._walk(window))
        return found

    def popover_showing(self):
        self.app.clear_cache()
        return any(window is not None and self._showing(window) for window in self.app)

    def popover_active(self):
        """The popover is on screen and has the keyboard focus (the window manager made it active)."""
        self.app.clear_cache()
        return any(window is not None and self._showing(window) and self._has(window, self.pyatspi.STATE_ACTIVE)
                   for window in self.app)

    def showing_names(self):
        return {name for name in (self._read(node, lambda n: n.name) for node in self.nodes()) if name}

    def find(self, name, role=None):
        for node in self.nodes():
            if self._read(node, lambda n: n.name) == name and (
                    role is None or self._read(node, lambda n: n.getRoleName()) == role):
                return node
        return None

    def wait_find(self, name, role=None, timeout=5):
        return wait_for(lambda: self.find(name, role), timeout=timeout)

    def extents(self, node):
        """x, y, width, height of node on the screen."""
        box = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def press(self, node):
        try:
            node.queryAction().doAction(0)
        except Exception:  # the agent may end before it answers (quit)
            pass
