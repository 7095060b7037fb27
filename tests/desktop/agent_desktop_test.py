#!/usr/bin/python3
"""The agent on a real desktop: Xvfb, a private session bus, xfwm4 and xfce4-panel's tray.

Usage: agent_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

Checks that the agent registers its status item with the panel's watcher, that the item's
properties read back over D-Bus, that activating it opens the popover (read through AT-SPI), that
its controls act, that a second `corvane` opens the running agent's popover and exits 0, that quit
and SIGTERM end the agent with status 0, and that without a display it says so and exits 1.
Saves a screenshot of the open popover as BUILD_FOLDER/desktop-popover.png.
Exits 77 (skipped) only when Xvfb cannot start.
"""

import os
import re
import signal
import subprocess
import sys
import time


sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    desktop_session.accessibility_bus_checks(checks, bus)
    background = [desktop_session.start_window_manager()]

    try:
        no_display_checks(checks, corvane)

        # Started before any tray: it says so once, keeps running, and registers when one appears.
        agent = desktop_session.Agent(corvane)
        checks.check(agent.wait_active(), 'agent prints "[Corvane] Menu bar agent active."')
        item = f"org.kde.StatusNotifierItem-{agent.pid}-1"
        notice = desktop_session.wait_for(lambda: [line for line in agent.lines if "No system tray found" in line])
        checks.check(notice is not None and len(notice) == 1, f"without a tray it prints one line: {notice}")
        panel = desktop_session.start_panel(bus)
        background.append(panel)
        checks.check(desktop_session.wait_for(lambda: item in desktop_session.registered_items(bus)),
                     f"{item} registers with org.kde.StatusNotifierWatcher once the tray starts")
        properties = desktop_session.get_all(bus, item)
        property_checks(checks, properties)

        # The tray host restarts: the item registers with the new watcher.
        desktop_session.stop_panel(bus, panel)
        background.remove(panel)
        panel = desktop_session.start_panel(bus)
        background.append(panel)
        checks.check(desktop_session.wait_for(lambda: item in desktop_session.registered_items(bus)),
                     "after the tray restarts the item registers again")
        checks.check(agent.process.poll() is None, "the agent kept running through the tray's restart")
        notices = [line for line in agent.lines if "No system tray found" in line]
        checks.check(len(notices) == 1, f"the no-tray line is not repeated at the restart ({notices})")

        ui = desktop_session.AgentAccessibility(agent.pid)
        checks.check(not ui.popover_showing(), "the popover is hidden before any click")
        desktop_session.activate(bus, item, 900, 28)
        if checks.check(desktop_session.wait_for(ui.popover_showing), "Activate opens the popover"):
            popover_checks(checks, ui)
            shot = os.path.join(build, "desktop-popover.png")
            subprocess.run(["import", "-window", "root", shot], check=False)
            checks.check(os.path.exists(shot), f"screenshot saved as {shot}")
            control_checks(checks, ui, bus, item)

        desktop_session.activate(bus, item, 900, 28)
        checks.check(desktop_session.wait_for(lambda: not ui.popover_showing()),
                     "a second Activate closes the popover")

        tray_click_checks(checks, ui)
        other_application_checks(checks, ui, bus, item)
        storm_checks(checks, ui, bus, item)

        second = subprocess.run([corvane], capture_output=True, text=True, timeout=30)
        checks.check(second.returncode == 0, f"a second corvane exits 0 (got {second.returncode})")
        checks.check(desktop_session.wait_for(ui.popover_showing), "a second corvane opens the running popover")
        ours = [name for name in desktop_session.registered_items(bus) if "StatusNotifierItem" in name]
        checks.check(len(ours) == 1, f"still one status item on the watcher ({ours})")

        quit_button = ui.wait_find(name="Quit Corvane", role="push button")
        if checks.check(quit_button is not None, 'the popover has a "Quit Corvane" button'):
            ui.press(quit_button)
            status = agent.wait_exit()
            checks.check(status == 0, f'"Quit Corvane" ends the agent with status 0 (got {status})')
            checks.check(desktop_session.wait_for(lambda: not desktop_session.name_has_owner(bus, item)),
                         "the status item has left the bus")
        agent.stop()

        for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            agent = desktop_session.Agent(corvane)
            name = f"org.kde.StatusNotifierItem-{agent.pid}-1"
            if not checks.check(agent.wait_active(), f"agent starts again for {signal_number.name}"):
                agent.stop()
                continue
            desktop_session.wait_for(lambda: desktop_session.name_has_owner(bus, name))
            agent.process.send_signal(signal_number)
            status = agent.wait_exit()
            checks.check(status == 0, f"{signal_number.name} ends the agent with status 0 (got {status})")
            checks.check(not desktop_session.name_has_owner(bus, name),
                         f"after {signal_number.name} the status item has left the bus")
            agent.stop()
    finally:
        desktop_session.stop_all(background)

    return checks.report()


def tray_click_checks(checks, ui):
    """Real clicks on the panel's button for the item open the popover and close it again. Xfce's tray
    sends Activate for the left button and SecondaryActivate for the middle one; its right button
    shows the panel's own menu (ContextMenu is covered by the item's unit tests). Then once more with
    a panel that reserves no space, so the work area holds the panel: the popover must still leave the
    item uncovered, or the second click lands in the popover."""
    button = desktop_session.wait_for(desktop_session.tray_button)
    if not checks.check(button is not None, "the tray host shows a button for the item"):
        print(desktop_session.describe_panel())
        return
    x, y = button
    for struts in ("with", "without"):
        if struts == "without":
            set_panel_struts(False)
            checks.check(desktop_session.wait_for(lambda: work_area_top() == 0),
                         "a panel without struts leaves the whole screen as the work area")
        for mouse_button, name in (("1", "left"), ("2", "middle")):
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", mouse_button], check=False)
            checks.check(desktop_session.wait_for(ui.popover_showing),
                         f"a {name} click on the tray icon opens the popover (panel {struts} struts)")
            frame = desktop_session.popover_frame(ui.pid)
            checks.check(frame is not None and not (frame[0] <= x < frame[0] + frame[2] and frame[1] <= y < frame[1] + frame[3]),
                         f"the popover leaves the tray icon at {x},{y} uncovered (panel {struts} struts; popover at {frame})")
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", mouse_button], check=False)
            checks.check(desktop_session.wait_for(lambda: not ui.popover_showing()),
                         f"a second {name} click on the tray icon closes it (panel {struts} struts)")
    set_panel_struts(True)
    desktop_session.wait_for(lambda: work_area_top() > 0)


def set_panel_struts(on):
    subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels/panel-1/disable-struts", "-n", "-t", "bool",
                    "-s", "false" if on else "true"], check=False)


def work_area_top():
    """The y of the root window's _NET_WORKAREA, or None where it is not set."""
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True).stdout
    numbers = [int(n) for n in out.split("=")[-1].replace(",", " ").split()] if "=" in out else []
    return numbers[1] if len(numbers) >= 2 else None


def other_application_checks(checks, ui, bus, item):
    """A click into another application's window takes the focus and closes the popover."""
    other = subprocess.Popen(["xmessage", "-geometry", "300x120+40+500", "another application"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        desktop_session.wait_for(lambda: desktop_session.x_windows(other.pid))
        desktop_session.activate(bus, item, 900, 28)
        if checks.check(desktop_session.wait_for(ui.popover_showing), "Activate opens the popover again") and \
                checks.check(desktop_session.wait_for(ui.popover_active), "the opened popover has the focus"):
            # A click only takes focus away once the popover holds it; a slow start must not race it.
            subprocess.run(["xdotool", "mousemove", "120", "540", "click", "1"], check=False)
            checks.check(desktop_session.wait_for(lambda: not ui.popover_showing()),
                         "a click into another application's window closes the popover")
    finally:
        other.terminate()
        other.wait()
    if ui.popover_showing():
        desktop_session.activate(bus, item, 900, 28)
        desktop_session.wait_for(lambda: not ui.popover_showing())

    # Escape, pressed while the popover has the focus. (An activation right after a focus loss
    # closed the popover counts as the click that took the focus, so wait a moment first.)
    time.sleep(1.0)
    desktop_session.activate(bus, item, 900, 28)
    if checks.check(desktop_session.wait_for(ui.popover_showing), "Activate opens the popover once more"):
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Escape"], check=False)
        checks.check(desktop_session.wait_for(lambda: not ui.popover_showing()), "Escape closes the popover")


def storm_checks(checks, ui, bus, item):
    """Many activations at once end in a definite state: an even number leaves it closed."""
    desktop_session.activate_many(bus, item, 900, 28, 10)
    # The agent answers calls in order on its main loop: once this is back, every toggle has run.
    desktop_session.get_all(bus, item)
    checks.check(desktop_session.wait_for(lambda: not ui.popover_showing()),
                 "after 10 activations in a burst the popover is closed")
    desktop_session.activate(bus, item, 900, 28)
    opened = desktop_session.wait_for(lambda: ui.popover_showing() and "Corvane" in ui.showing_names())
    checks.check(bool(opened), "one more activation opens it whole")
    desktop_session.activate(bus, item, 900, 28)
    desktop_session.wait_for(lambda: not ui.popover_showing())


def no_display_checks(checks, corvane):
    # The command line needs neither a display nor a bus.
    env = dict(os.environ, DISPLAY=":999", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    env.pop("WAYLAND_DISPLAY", None)
    status = subprocess.run([corvane, "status"], env=env, capture_output=True, text=True, timeout=120)
    checks.check(status.returncode == 0 and "Gtk" not in status.stderr and "DBus" not in status.stderr,
                 f"`corvane status` runs with no display and no bus (status {status.returncode}, "
                 f"stderr {status.stderr.strip()[-200:]!r})")

    cases = [
        ("neither DISPLAY nor WAYLAND_DISPLAY", {}, ["DISPLAY", "WAYLAND_DISPLAY"]),
        ("a display that does not exist", {"DISPLAY": ":999"}, [":999"]),
    ]
    for name, extra, named in cases:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(extra)
        run = subprocess.run([corvane], env=env, capture_output=True, text=True, timeout=30)
        lines = [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]
        checks.check(run.returncode == 1, f"with {name} the agent exits 1 (got {run.returncode})")
        checks.check(len(lines) == 1 and all(word in lines[0] for word in named + ["corvane help"]),
                     f"with {name} it prints one line naming the display and `corvane help`: {lines}")

    # A display but no session bus: no agent, and one line that says why.
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    run = subprocess.run([corvane], env=env, capture_output=True, text=True, timeout=30)
    lines = [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]
    checks.check(run.returncode == 1 and len(lines) == 1 and "session bus" in lines[0],
                 f"with no session bus the agent exits 1 with one line (status {run.returncode}: {lines})")


def property_checks(checks, properties):
    checks.check(properties is not None, "GetAll on the item answers")
    if properties is None:
        return
    expected = {
        "Category": "Hardware",
        "Id": "com.corvane.app",
        "Title": "Corvane",
        "Status": "Active",
        "ItemIsMenu": False,
        "XAyatanaLabelGuide": " 99.9W",
    }
    for key, value in expected.items():
        checks.check(properties.get(key) == value, f"{key} is {value!r} (got {properties.get(key)!r})")
    checks.check(bool(properties.get("IconName")), f"IconName is set ({properties.get('IconName')!r})")
    checks.check(os.path.isdir(properties.get("IconThemePath", "")),
                 f"IconThemePath is a folder ({properties.get('IconThemePath')!r})")
    label = properties.get("XAyatanaLabel", "")
    checks.check(re.fullmatch(r" \d+\.\dW", label) is not None, f"XAyatanaLabel shows watts ({label!r})")
    tooltip = properties.get("ToolTip")
    # xfce4-panel draws no label beside the icon: the metric is in the tooltip's title, on hover.
    checks.check(tooltip is not None and len(tooltip) == 4 and tooltip[2] == "Corvane " + label.strip() and
                 bool(tooltip[3]), f"ToolTip's title carries the metric and its text the state ({tooltip!r})")


TABS = ["Dashboard", "Power & SoC", "Threads", "Memory & NAND", "VM & Docker", "Battery PMU", "Sleep & Radio",
        "Display & USB"]
HEALTH_TITLES = ["Thermal Protection Active", "High RAM Pressure", "Memory Leak Detected",
                 "System Healthy & Optimized"]


def popover_checks(checks, ui):
    names = ui.showing_names()
    checks.check("Corvane" in names, 'the header shows "Corvane"')
    checks.check("Balanced" in names, 'the header shows the preset badge "Balanced"')
    checks.check(ui.wait_find(name="Start on Boot", role="toggle button") is not None, 'a "Start on Boot" button')
    for tab in TABS:
        checks.check(ui.wait_find(name=tab, role="page tab") is not None, f'a tab button "{tab}"')
    checks.check(any(title in names for title in HEALTH_TITLES), "the dashboard shows a health title")
    checks.check("Total System Draw" in names, 'the dashboard shows "Total System Draw"')
    checks.check(ui.wait_find(name="View All Threads", role="push button") is not None,
                 'the dashboard has a "View All Threads" button')


def control_checks(checks, ui, bus, item):
    # A menu-bar metric button: the item's label changes to the CPU format on the next pass.
    cpu = ui.wait_find(name="CPU %", role="radio button")
    if checks.check(cpu is not None, 'the dashboard has a "CPU %" metric button'):
        ui.press(cpu)
        label = lambda: (desktop_session.get_all(bus, item) or {}).get("XAyatanaLabel", "")  # noqa: E731
        checks.check(desktop_session.wait_for(lambda: re.fullmatch(r" \d+%", label()) is not None),
                     f'pressing "CPU %" makes the item show CPU percent ({label()!r})')
        watts = ui.wait_find(name="Watts", role="radio button")
        if watts is not None:
            ui.press(watts)
            desktop_session.wait_for(lambda: label().endswith("W"))

    # Tab buttons switch the content; "View All Threads" switches to the threads tab.
    for press, role, shows_dashboard in (("Threads", "page tab", False), ("Dashboard", "page tab", True),
                                         ("View All Threads", "push button", False), ("Dashboard", "page tab", True)):
        button = ui.wait_find(name=press, role=role)
        if not checks.check(button is not None, f'"{press}" can be pressed'):
            continue
        ui.press(button)
        checks.check(desktop_session.wait_for(lambda: ("Total System Draw" in ui.showing_names()) == shows_dashboard),
                     f'after "{press}" the dashboard is {"shown" if shows_dashboard else "replaced"}')


if __name__ == "__main__":
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-desktop-"))
