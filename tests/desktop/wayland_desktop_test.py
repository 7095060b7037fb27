#!/usr/bin/python3
"""The agent on a real Wayland desktop: sway on its headless back end (no XWayland) with waybar as
bar and tray, a private session bus, AT-SPI.

Usage: wayland_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

Checks that the item registers with waybar's tray and offers its icon as pixels, that Activate opens
the popover as a layer surface next to the given position (read back from the compositor's own
output with grim), at the top-right corner when the host sends no position, that Escape, a second
activation and a click outside it (on another window; the pointer is wayvnc's virtual pointer, driven
over its VNC socket) close it while a click inside does not, and that a control acts through AT-SPI
and through the pointer. Prints the agent's idle CPU and resident memory. Saves a screenshot of the
open popover as BUILD_FOLDER/wayland-popover.png.
sway refuses to run as root, so under root the compositor and the bar run as the user nobody.
Exits 77 (skipped) only when sway, waybar, grim, wtype or wayvnc is not installed.
"""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

WIDTH, HEIGHT, BAR = 1280, 800, 28
POPOVER_WIDTH = 480

SWAY_CONFIG = f"""xwayland disable
output HEADLESS-1 resolution {WIDTH}x{HEIGHT} position 0 0
default_border none
"""
# No clock: the bar stays still between screenshots, so every changed pixel is ours.
WAYBAR_CONFIG = f'{{"layer": "top", "position": "top", "height": {BAR}, "modules-right": ["tray"],' \
                ' "tray": {"icon-size": 18, "spacing": 4}}'
# A bus that the compositor's user and the agent's may both join.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Session:
    """The bus, sway and waybar; the compositor's user is nobody under root, else ourselves."""

    def __init__(self, top):
        self.top = top
        self.processes = []
        self.as_other = os.geteuid() == 0
        self.compositor_home = os.path.join(top, "compositor")
        runtime = os.path.join(self.compositor_home, "runtime")
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(self.compositor_home, "sway.conf"), "w") as f:
            f.write(SWAY_CONFIG)
        with open(os.path.join(self.compositor_home, "waybar.json"), "w") as f:
            f.write(WAYBAR_CONFIG)
        bus_dir = os.path.join(top, "bus")
        os.makedirs(bus_dir)
        if self.as_other:
            import pwd
            nobody = pwd.getpwnam("nobody")
            for folder in (self.compositor_home, runtime, bus_dir):
                os.chown(folder, nobody.pw_uid, nobody.pw_gid)
            os.chmod(top, 0o755)
        with open(os.path.join(top, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG.format(dir=bus_dir))
        self.home = os.path.join(top, "agent")
        os.makedirs(os.path.join(self.home, "runtime"), mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                                 "NO_AT_BRIDGE", "SESSION_MANAGER", "XDG_SESSION_TYPE", "GDK_BACKEND", "SWAYSOCK")}
        self.env.update({"HOME": self.home, "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
                         "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                         "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                         "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"), "GTK_A11Y": "atspi"})
        self.socket = os.path.join(runtime, "wayland-1")

    def _log(self, name):
        return open(os.path.join(self.top, name + ".log"), "w")

    def _compositor_command(self, command):
        env = ["env", f"HOME={self.compositor_home}", f"XDG_RUNTIME_DIR={os.path.dirname(self.socket)}",
               f"DBUS_SESSION_BUS_ADDRESS={self.env['DBUS_SESSION_BUS_ADDRESS']}"]
        if self.as_other:
            return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + env + command
        return env + command

    def start(self):
        bus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file", os.path.join(self.top, "bus.conf"),
                                "--print-address=1"], stdout=subprocess.PIPE, text=True, env=self.env)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        os.environ.update(self.env)  # this process's own D-Bus and AT-SPI clients join the same bus
        sway = self._compositor_command(["WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                         "WLR_RENDERER=pixman", "sway", "-c",
                                         os.path.join(self.compositor_home, "sway.conf")])
        self.processes.append(subprocess.Popen(sway, stdout=self._log("sway"), stderr=subprocess.STDOUT))
        if not desktop_session.wait_for(lambda: os.path.exists(self.socket), timeout=20):
            raise RuntimeError("sway did not start:\n" + open(os.path.join(self.top, "sway.log")).read()[-2000:])
        self.env["WAYLAND_DISPLAY"] = self.socket
        waybar = self._compositor_command([f"WAYLAND_DISPLAY={self.socket}", "waybar", "-c",
                                           os.path.join(self.compositor_home, "waybar.json")])
        self.processes.append(subprocess.Popen(waybar, stdout=self._log("waybar"), stderr=subprocess.STDOUT))

    def waybar_log(self):
        with open(os.path.join(self.top, "waybar.log"), errors="replace") as f:
            return f.read()

    def screenshot(self, path):
        subprocess.run(["grim", path], env=self.env, check=True, timeout=20)
        return path

    def keys(self, arguments):
        """wtype with arguments, in the background; the caller waits for it."""
        return subprocess.Popen(["wtype"] + arguments, env=self.env)

    def other_window(self):
        """A plain GTK window of the test's own, tiled under the bar: what a click outside lands on."""
        return subprocess.Popen(["/usr/bin/python3", "-c", OTHER_WINDOW],
                                env=dict(self.env, GDK_BACKEND="wayland", NO_AT_BRIDGE="1"))

    def pointer(self):
        """wayvnc on the compositor, and a VNC client of it whose pointer events become its virtual
        pointer's. The devices stay until stop(), as a real mouse would."""
        path = os.path.join(self.top, "vnc.sock")
        log = self._log("wayvnc")
        process = subprocess.Popen(["wayvnc", "--unix-socket", path], env=self.env, stdout=log,
                                   stderr=subprocess.STDOUT)
        self.processes.append(process)
        if not desktop_session.wait_for(lambda: os.path.exists(path), timeout=20):
            raise RuntimeError("wayvnc did not start:\n" + open(os.path.join(self.top, "wayvnc.log")).read()[-2000:])
        return VncPointer(path, process)

    def stop(self):
        desktop_session.stop_all(self.processes)


OTHER_WINDOW = """import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname("corvane-test-window")
window = Gtk.Window(title="Another window")
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


class VncPointer:
    """The client side of the RFB protocol, as far as pointer events: no authentication, shared session."""

    def __init__(self, path, server):
        self.server = server
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(path)
        version = self._read(12)
        self.sock.sendall(b"RFB 003.008\n")
        offered = self._read(self._read(1)[0])
        if 1 not in offered:
            raise RuntimeError(f"wayvnc ({version!r}) offers no access without authentication ({list(offered)})")
        self.sock.sendall(b"\x01")
        if struct.unpack(">I", self._read(4))[0] != 0:
            raise RuntimeError("wayvnc refused the session")
        self.sock.sendall(b"\x01")  # shared
        self.size = struct.unpack(">HH", self._read(4))
        self._read(16)  # pixel format
        self._read(struct.unpack(">I", self._read(4))[0])  # desktop name

    def _read(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise RuntimeError("wayvnc closed the connection")
            data += chunk
        return data

    def click(self, x, y):
        """Moves to x, y, then presses and releases the left button there."""
        for buttons in (0, 1, 0):
            self.sock.sendall(struct.pack(">BBHH", 5, buttons, x, y))
            time.sleep(0.15)

    def stop(self):
        self.sock.close()
        self.server.terminate()
        self.server.wait(timeout=10)


def changed_box(before, after, mask=None):
    """x, y, width, height of the pixels that differ between two screenshots; None when none do.
    mask: a box (x, y, width, height) left out, where the tray icon may change on its own."""
    cover = []
    if mask:
        x, y, width, height = mask
        cover = ["-fill", "black", "-draw", f"rectangle {x},{y} {x + width - 1},{y + height - 1}"]
    out = subprocess.run(["convert", before, after, "-compose", "difference", "-composite", "-threshold", "0"] +
                         cover + ["-trim", "info:"], capture_output=True, text=True).stdout
    found = re.search(r" (\d+)x(\d+) \d+x\d+\+(\d+)\+(\d+) ", out)
    if not found:
        return None
    width, height, x, y = (int(v) for v in found.groups())
    # A trim of an image with no change leaves one pixel.
    if width == 1 and height == 1:
        return None
    return x, y, width, height


def cpu_seconds(pid):
    fields = desktop_session.stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def popover_at(checks, session, bus, item, ui, shots, click, expect, what, icon=None):
    """Activates at click, finds the popover's box on screen and closes it with a second activation."""
    base = session.screenshot(os.path.join(shots, f"closed-{what}.png"))
    desktop_session.activate(bus, item, *click)
    opened = checks.check(desktop_session.wait_for(ui.popover_showing), f"Activate at {click} opens the popover")
    box = None
    if opened:
        time.sleep(0.5)  # the first frame after the map
        box = changed_box(base, session.screenshot(os.path.join(shots, f"open-{what}.png")), icon)
        x, y = expect
        checks.check(box is not None and abs(box[0] - x) <= 2 and (y is None or abs(box[1] - y) <= 2) and
                     abs(box[2] - POPOVER_WIDTH) <= 2,
                     f"{what}: the popover is a {POPOVER_WIDTH} px wide surface at {expect} (found {box})")
        desktop_session.activate(bus, item, *click)
        checks.check(desktop_session.wait_for(lambda: not ui.popover_showing()), f"{what}: a second Activate closes it")
    return box


def inner(session, corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    checks.check(desktop_session.wait_for(lambda: desktop_session.name_has_owner(bus, desktop_session.WATCHER),
                                          timeout=30), "waybar's tray provides org.kde.StatusNotifierWatcher")
    shots = os.path.join(session.top, "shots")
    os.makedirs(shots)
    time.sleep(1)  # the bar's first frame
    empty_bar = session.screenshot(os.path.join(shots, "bar-empty.png"))

    agent = desktop_session.Agent(corvane, env=session.env)
    try:
        checks.check(agent.wait_active(), 'agent prints "[Corvane] Menu bar agent active."')
        item = f"org.kde.StatusNotifierItem-{agent.pid}-1"
        checks.check(desktop_session.wait_for(lambda: item in desktop_session.registered_items(bus)),
                     f"{item} registers with waybar's tray")
        properties = desktop_session.get_all(bus, item) or {}
        pixmaps = properties.get("IconPixmap", [])
        sizes = sorted(width for width, _, _ in pixmaps)
        checks.check(sizes == [16, 22, 24, 32, 48] and
                     all(len(data) == width * height * 4 for width, height, data in pixmaps),
                     f"IconPixmap offers ARGB32 icons at the tray sizes ({sizes})")
        checks.check(all(any(data[i] != 0 for i in range(0, len(data), 4)) for _, _, data in pixmaps),
                     "every pixmap has opaque pixels")
        time.sleep(1)
        icon = changed_box(empty_bar, session.screenshot(os.path.join(shots, "bar-with-item.png")))
        checks.check(icon is not None and icon[1] + icon[3] <= BAR and icon[0] > WIDTH // 2,
                     f"waybar draws the item's icon at the right of the bar ({icon})")
        checks.check("Could not find an icon" not in session.waybar_log(),
                     "waybar found an icon to draw (no placeholder)")
        notices = [line for line in agent.lines if "cannot be placed" in line]
        checks.check(not notices, f"with layer-shell the agent gives no placement notice ({notices})")

        ui = desktop_session.AgentAccessibility(agent.pid)
        label = lambda: (desktop_session.get_all(bus, item) or {}).get("XAyatanaLabel", "")  # noqa: E731
        percent = lambda: re.fullmatch(r" \d+%", label()) is not None  # noqa: E731
        checks.check(not ui.popover_showing(), "the popover is hidden before any activation")
        # Below the bar, centred on the click along the top edge.
        popover_at(checks, session, bus, item, ui, shots, (700, 10), (700 - POPOVER_WIDTH // 2, BAR), "top edge", icon)
        # Kept on the output near its right end.
        popover_at(checks, session, bus, item, ui, shots, (1250, 10), (WIDTH - POPOVER_WIDTH, BAR), "right end",
                   icon)
        # A host that sends no position: the top-right corner, below the bar.
        popover_at(checks, session, bus, item, ui, shots, (0, 0), (WIDTH - POPOVER_WIDTH, BAR), "no position", icon)
        # A click at the foot of the output hangs the popover from the bottom edge.
        box = popover_at(checks, session, bus, item, ui, shots, (300, HEIGHT - 5), (60, None), "bottom edge", icon)
        checks.check(box is not None and box[1] + box[3] == HEIGHT and abs(box[0] - 60) <= 2,
                     f"bottom edge: the popover stands on the output's bottom edge ({box})")

        # Escape, pressed with no click into the popover first: it takes the keyboard when it opens. The
        # keys come from one virtual keyboard that stays for the whole sequence, as a real one would.
        desktop_session.activate(bus, item, 700, 10)
        if checks.check(desktop_session.wait_for(ui.popover_showing), "the popover opens for Escape"):
            time.sleep(0.5)
            keys = session.keys(["-s", "1500", "-k", "Shift_L", "-s", "1500", "-k", "Escape", "-s", "2000"])
            try:
                time.sleep(1)
                checks.check(ui.popover_showing(), "a keyboard arriving leaves the popover open")
                time.sleep(1.2)
                checks.check(ui.popover_showing(), "a key other than Escape leaves the popover open")
                checks.check(desktop_session.wait_for(lambda: not ui.popover_showing(), timeout=5),
                             "Escape closes the popover")
            finally:
                keys.wait(timeout=20)
        time.sleep(0.5)

        # A control acts through AT-SPI: the menu-bar metric changes the item's label.
        desktop_session.activate(bus, item, 1250, 10)
        if checks.check(desktop_session.wait_for(ui.popover_showing), "the popover opens again"):
            time.sleep(0.5)
            shot = os.path.join(build, "wayland-popover.png")
            shutil.copy(session.screenshot(os.path.join(shots, "popover.png")), shot)
            checks.check(os.path.exists(shot), f"screenshot saved as {shot}")
            cpu = ui.wait_find(name="CPU %")
            if checks.check(cpu is not None, 'the dashboard has a "CPU %" metric control'):
                ui.press(cpu)
                checks.check(desktop_session.wait_for(lambda: re.fullmatch(r" \d+%", label()) is not None),
                             f'pressing "CPU %" through AT-SPI makes the item show CPU percent ({label()!r})')
                watts = ui.wait_find(name="Watts")
                if watts is not None:
                    ui.press(watts)
            desktop_session.activate(bus, item, 1250, 10)
            desktop_session.wait_for(lambda: not ui.popover_showing())

        # A click outside, on another window, closes the popover; one inside it does not. sway keeps the
        # keyboard on the popover when another window is clicked, so this is the agent's own doing.
        other = session.other_window()
        pointer = session.pointer()
        try:
            time.sleep(1)  # the window's first frame, the pointer's arrival
            desktop_session.activate(bus, item, 700, 10)
            if checks.check(desktop_session.wait_for(ui.popover_showing), "the popover opens for the pointer"):
                time.sleep(0.5)
                left, top = 700 - POPOVER_WIDTH // 2, BAR
                ram = ui.wait_find(name="RAM %")
                if checks.check(ram is not None, 'the dashboard has a "RAM %" metric control'):
                    # Within the surface: GTK on Wayland knows no place of its own on the screen.
                    x, y, width, height = ui.extents(ram)
                    before = label()
                    pointer.click(left + x + width // 2, top + y + height // 2)
                    checks.check(not re.fullmatch(r" \d+%", before) and desktop_session.wait_for(percent),
                                 f'a click on "RAM %" makes the item show RAM percent ({before!r} -> {label()!r})')
                    time.sleep(0.5)
                    checks.check(ui.popover_showing(), "a click inside the popover leaves it open")
                pointer.click(100, HEIGHT - 100)
                checks.check(desktop_session.wait_for(lambda: not ui.popover_showing(), timeout=5),
                             "a click on another window closes the popover")
                time.sleep(0.5)
                desktop_session.activate(bus, item, 700, 10)
                checks.check(desktop_session.wait_for(ui.popover_showing),
                             "after a click outside, the next Activate opens it again")
                desktop_session.activate(bus, item, 700, 10)
                desktop_session.wait_for(lambda: not ui.popover_showing())
            if icon is not None:
                # The tray icon itself, clicked in waybar. Where the popover lands is waybar's doing: 0.9
                # sends the click's place within the icon, not on the screen.
                centre = (icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
                time.sleep(0.5)
                pointer.click(*centre)
                checks.check(desktop_session.wait_for(ui.popover_showing),
                             f"a click on the tray icon at {centre} opens it")
                time.sleep(0.5)
                pointer.click(*centre)
                checks.check(desktop_session.wait_for(lambda: not ui.popover_showing(), timeout=5),
                             "a second click on the tray icon closes it")
        finally:
            pointer.stop()
            other.terminate()
            other.wait(timeout=10)

        # Figures for the record, not checks: the idle agent with the popover closed.
        time.sleep(2)
        start_cpu, start = cpu_seconds(agent.pid), time.monotonic()
        time.sleep(10)
        share = (cpu_seconds(agent.pid) - start_cpu) / (time.monotonic() - start) * 100
        print(f"measure: idle agent on sway, popover closed: {share:.2f} % of a core over 10 s, "
              f"resident {resident_mb(agent.pid):.1f} MB", flush=True)
        checks.check(agent.process.poll() is None, "the agent is still running")
    finally:
        agent.stop()
    return checks.report()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    missing = [tool for tool in ("sway", "waybar", "grim", "wtype", "wayvnc", "dbus-daemon", "convert")
               if shutil.which(tool) is None]
    if missing:
        print(f"SKIP: not installed: {', '.join(missing)}")
        return desktop_session.SKIP
    corvane, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="corvane-wayland-", ignore_cleanup_errors=True) as top:
        session = Session(top)
        try:
            session.start()
            return inner(session, corvane, build)
        except Exception:
            for name in ("sway", "waybar", "wayvnc"):
                path = os.path.join(top, name + ".log")
                if os.path.exists(path):
                    print(f"--- {name}.log\n" + open(path, errors="replace").read()[-3000:])
            raise
        finally:
            session.stop()


if __name__ == "__main__":
    sys.exit(main())
