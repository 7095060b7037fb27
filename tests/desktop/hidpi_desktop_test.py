#!/usr/bin/python3
"""The popover against the panel at GTK's scale 1 and 2, on a real desktop (Xvfb 2560x1600, a private
session bus, xfwm4 and xfce4-panel's tray).

Usage: hidpi_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

For each scale the window manager, the panel and the agent all run with GDK_SCALE at that scale, as on a
HiDPI desktop, and the panel lies along the screen's top edge, then its bottom edge. A real click on the
tray icon opens the popover: its edge meets the panel's facing edge (read from the X server, in device
pixels), it is 480 logical pixels wide, it stays on the screen and it leaves the icon uncovered. The
screen is tall enough that the popover is never held back by the screen's far edge, which would hide a
gap. Saves BUILD_FOLDER/desktop-hidpi-scale-<n>-<top|bottom>.png of the screen.
Exits 77 (skipped) only when Xvfb cannot start.
"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

SCREEN_WIDTH, SCREEN_HEIGHT = 2560, 1600
POPOVER_WIDTH = 480


def panel_frame(panel):
    """x, y, width, height of the panel's bar (its widest mapped window), in device pixels."""
    frames = []
    for window in desktop_session.x_windows(panel.pid):
        geometry = desktop_session.x_window_geometry(window)
        if {"X", "Y", "WIDTH", "HEIGHT"} <= geometry.keys():
            frames.append((geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]))
    return max(frames, key=lambda frame: frame[2], default=None)


def settled(read, timeout=20):
    """read()'s value once two looks 0.3 s apart agree (a panel lays its plugins out in steps), or None."""
    looks = []
    desktop_session.wait_for(lambda: looks.append(read()) or (len(looks) > 1 and looks[-1] is not None and
                                                             looks[-1] == looks[-2]), timeout=timeout, interval=0.3)
    return looks[-1] if len(looks) > 1 and looks[-1] == looks[-2] else None


def move_panel(edge):
    """Puts the panel along the screen's top or bottom edge (xfce4-panel's snap positions 6 and 10)."""
    subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels/panel-1/position", "-s",
                    f"p={6 if edge == 'top' else 10};x=0;y=0"], check=False)


def scale_checks(checks, bus, corvane, build, scale):
    background = desktop_session.start_desktop(bus, scale)
    agent = None
    try:
        agent = desktop_session.Agent(corvane, env=desktop_session.scaled_environment(scale))
        checks.check(agent.wait_active(), f"scale {scale}: the agent starts")
        item = f"org.kde.StatusNotifierItem-{agent.pid}-1"
        checks.check(bool(desktop_session.wait_for(lambda: item in desktop_session.registered_items(bus))),
                     f"scale {scale}: its item registers with the panel's tray")
        ui = desktop_session.AgentAccessibility(agent.pid)
        for edge in ("top", "bottom"):
            move_panel(edge)
            edge_checks(checks, ui, agent, background[1], build, scale, edge)
    finally:
        if agent is not None:
            agent.stop()
        desktop_session.stop_all(background)
        move_panel("top")


def edge_checks(checks, ui, agent, panel_process, build, scale, edge):
    where = f"scale {scale}, panel at the {edge}"
    at_edge = (lambda frame: frame[1] == 0) if edge == "top" else \
        (lambda frame: frame[1] + frame[3] == SCREEN_HEIGHT)
    panel = settled(lambda: (lambda frame: frame if frame and at_edge(frame) else None)(panel_frame(panel_process)))
    # The panel's accessibility tree is in logical pixels, the X server's pointer in device ones.
    button = settled(desktop_session.tray_button)
    if not checks.check(button is not None and panel is not None,
                        f"{where}: the panel ({panel}) shows a button for the item ({button})"):
        print(desktop_session.describe_panel())
        return
    x, y = button[0] * scale, button[1] * scale
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False)
    if not checks.check(bool(desktop_session.wait_for(ui.popover_showing)),
                        f"{where}: a click on the tray icon at {x},{y} opens the popover"):
        return
    # Away from the icon, so the panel's tooltip does not cover the popover on the screenshot.
    subprocess.run(["xdotool", "mousemove", str(SCREEN_WIDTH // 2), str(SCREEN_HEIGHT // 2)], check=False)
    # Placed once its height is known.
    frame = settled(lambda: desktop_session.popover_frame(agent.pid), timeout=10)
    shot = os.path.join(build, f"desktop-hidpi-scale-{scale}-{edge}.png")
    subprocess.run(["import", "-window", "root", shot], check=False)
    checks.check(os.path.exists(shot), f"{where}: screenshot saved as {shot}")
    if checks.check(frame is not None, f"{where}: the popover has a place on the screen ({frame})"):
        left, top, width, height = frame
        if edge == "top":
            ours, theirs, what = top, panel[1] + panel[3], "top edge ({}) meets the panel's bottom edge ({}"
        else:
            ours, theirs, what = top + height, panel[1], "bottom edge ({}) meets the panel's top edge ({}"
        checks.check(ours == theirs, f"{where}: the popover's {what.format(ours, theirs)}; panel {panel}, "
                                     f"popover {frame}, device pixels)")
        checks.check(width == POPOVER_WIDTH * scale,
                     f"{where}: the popover is {POPOVER_WIDTH} logical pixels wide ({width} device pixels)")
        checks.check(left >= 0 and top >= 0 and left + width <= SCREEN_WIDTH and top + height <= SCREEN_HEIGHT,
                     f"{where}: the popover lies on the screen ({frame})")
        checks.check(not (left <= x < left + width and top <= y < top + height),
                     f"{where}: the popover leaves the tray icon at {x},{y} uncovered")
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False)
    checks.check(bool(desktop_session.wait_for(lambda: not ui.popover_showing())),
                 f"{where}: a second click on the icon closes the popover")


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for scale in (1, 2):
        scale_checks(checks, bus, corvane, build, scale)
    return checks.report()


if __name__ == "__main__":
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-hidpi-",
                                       screen=f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24"))
