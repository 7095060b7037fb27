#!/usr/bin/python3
"""The duty-cycle pull-down opens on every click, whatever was clicked before, on a real desktop
(Xvfb, a private session bus, xfwm4, xfce4-panel's tray), clicked with the pointer as a user does.

Usage: pulldown_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

Starts two children of its own holding memory (so both are among the largest processes), filters the
threads tab down to their two rows, starts a third child that leaks (a desktop notification, shown by
dunst, would open over the popover and take a click) and then, 20 times, clicks pin or suspend on one
row and at once the duty-cycle pull-down of the other, while the status line over the foot of the page
still shows the last action's outcome: each click must open the pull-down's menu
(seen through AT-SPI) and each pin or suspend must have acted on its child; Escape closes the menu
and leaves the popover open. The leak shows in the popover while no notification is sent; once the
popover closes, the leak is notified. Exits 77 (skipped) only when Xvfb cannot start.
"""

import os
import secrets
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402
from notifications_desktop_test import NOTIFICATIONS, NotifyMonitor  # noqa: E402

SCHED_OTHER, SCHED_IDLE = 0, 5
# Within the kernel's 15 characters of comm and this run's own; the two rows share the prefix.
PREFIX = "corvpull" + secrets.token_hex(2)
CHILD_MIB = (1024, 900)  # far above every process the desktop session starts, and in a fixed order
LEAK_NAME = "corvleak" + secrets.token_hex(2)
# MiB at the start, MiB per step, milliseconds per step: a leak within a few refreshes, growing for
# about 50 s (the helper stops at 1 GiB).
LEAK_GROWTH = ("24", "1", "50")
ROUNDS = 20
MENU_ITEM = "Cap at 25% Duty Cycle"
# How long after the pin or suspend click the pull-down is clicked: a quick hand, and the frame
# the first click's action asked for still to come.
GAP_SECONDS = 0.15


def state(pid):
    return desktop_session.stat_fields(pid)[0]


def policy(pid):
    return int(desktop_session.stat_fields(pid)[41 - 3]) & ~0x40000000  # without SCHED_RESET_ON_FORK


class LeakingChild:
    """named_memory, named LEAK_NAME, growing as LEAK_GROWTH says."""

    def __init__(self, build):
        helper = os.path.join(build, "test-helpers", "named_memory")
        self.process = subprocess.Popen([helper, LEAK_NAME.encode().hex(), *LEAK_GROWTH], stdout=subprocess.PIPE,
                                        text=True)
        self.ready = self.process.stdout.readline().strip() == "ready"
        self.pid = self.process.pid

    def end(self):
        self.process.kill()
        self.process.wait()


def click(point):
    subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"], check=False)


def centre(ui, node):
    x, y, width, height = ui.extents(node)
    return x + width // 2, y + height // 2


def row_controls(ui, children):
    """Per child: the centres of its pin, pull-down and suspend controls, the row found as the one
    whose name label is nearest in height (the rows' own order is the machine's)."""
    nodes = ui.nodes()
    labels = {}
    for node in nodes:
        if node.name in [child.name for child in children]:
            labels[node.name] = centre(ui, node)[1]
    if len(labels) != len(children):
        return None
    kinds = {"pin": ("Pin to E-Cores", "Unpin from E-Cores"), "menu": ("Set PWM Duty-Cycle Capping",),
             "suspend": ("Suspend Process", "Resume Process")}
    found = {child.name: {} for child in children}
    for node in nodes:
        if node.getRoleName() not in ("push button", "toggle button", "check box", "menu button"):
            continue
        for kind, starts in kinds.items():
            if any(node.name.startswith(start) for start in starts):
                x, y = centre(ui, node)
                nearest = min(labels, key=lambda name: abs(labels[name] - y))
                found[nearest].setdefault(kind, []).append((x, y))
    rows = {}
    for name, controls in found.items():
        if sorted(controls) != sorted(kinds) or any(len(points) != 1 for points in controls.values()):
            return None
        rows[name] = {kind: points[0] for kind, points in controls.items()}
    return rows


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    desktop_session.accessibility_bus_checks(checks, bus)
    background = desktop_session.start_desktop(bus)
    dunstrc = os.path.join(os.environ["HOME"], "dunstrc")
    open(dunstrc, "w").close()
    background.append(subprocess.Popen(["dunst", "-config", dunstrc], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL))
    monitor = NotifyMonitor()
    background.append(monitor.process)
    agent = None
    children = []
    leak = None
    try:
        checks.check(desktop_session.wait_for(lambda: desktop_session.name_has_owner(bus, NOTIFICATIONS)),
                     f"dunst provides {NOTIFICATIONS}")
        with tempfile.TemporaryDirectory(prefix="corvane-children-") as folder:
            for suffix, mib in zip("ab", CHILD_MIB):
                children.append(desktop_session.NamedChild(build, folder, PREFIX + suffix, mib))
            checks.check(all(child.ready for child in children),
                         f"the children {[c.name for c in children]} hold {CHILD_MIB} MiB")
            agent = desktop_session.Agent(corvane)
            ui = desktop_session.open_popover(checks, bus, agent)
            item = f"org.kde.StatusNotifierItem-{agent.pid}-1"
            rows = open_rows(checks, ui, children) if ui is not None else None
            if rows is not None:
                leak = LeakingChild(build)
                checks.check(leak.ready, f"the leaking child {LEAK_NAME} (pid {leak.pid}) starts")
                pulldown_checks(checks, ui, children, rows)
                notification_checks(checks, ui, bus, item, monitor, leak)
    finally:
        if leak is not None:
            leak.end()
        for child in children:
            child.end()
        if agent is not None:
            agent.stop()
        desktop_session.stop_all(background)
    return checks.report()


def menu_open(ui):
    """A menu item of the pull-down is on screen (a closed menu's items stay in the tree, not showing)."""
    return any(node.name == MENU_ITEM and node.getRoleName() == "menu item" and ui._showing(node)
               for node in ui.nodes())


def find_tab(ui, name):
    return ui.wait_find(name=name, role="push button") or ui.wait_find(name=name, role="page tab")


def open_rows(checks, ui, children):
    """The threads tab, filtered down to the children's rows; their controls (None if not shown)."""
    tab = find_tab(ui, "Threads")
    if not checks.check(tab is not None, 'a "Threads" tab'):
        return None
    ui.press(tab)
    field = desktop_session.wait_for(lambda: desktop_session.find_text_field(ui), timeout=10)
    if not checks.check(field is not None, "the threads tab has an editable filter field"):
        return None
    field.queryEditableText().setTextContents(PREFIX)
    rows = desktop_session.wait_for(lambda: row_controls(ui, children), timeout=15)
    if not checks.check(rows is not None, f'filtering by "{PREFIX}" shows both children\'s rows with their controls'):
        print(sorted(ui.showing_names()))
        return None
    print(f"rows: {rows}", flush=True)
    return rows


def pulldown_checks(checks, ui, children, rows):
    # Each child's pin and suspend state as the test set them; each round flips one.
    pinned = {child.name: False for child in children}
    suspended = {child.name: False for child in children}
    opened = 0
    for number in range(ROUNDS):
        child = children[number % 2]
        neighbour = children[(number + 1) % 2]
        kind = "pin" if (number // 2) % 2 == 0 else "suspend"
        click(rows[child.name][kind])
        time.sleep(GAP_SECONDS)
        click(rows[neighbour.name]["menu"])
        shown = bool(desktop_session.wait_for(lambda: menu_open(ui), timeout=3))
        opened += shown
        checks.check(shown, f"round {number + 1}: the pull-down of {neighbour.name} opens right after {kind} "
                            f"on {child.name}")
        if kind == "pin":
            pinned[child.name] = not pinned[child.name]
            want = SCHED_IDLE if pinned[child.name] else SCHED_OTHER
            checks.check(bool(desktop_session.wait_for(lambda: policy(child.pid) == want, timeout=5)),
                         f"round {number + 1}: and the {kind} click acted ({child.name} scheduling class "
                         f"{policy(child.pid)}, wanted {want})")
        else:
            suspended[child.name] = not suspended[child.name]
            want = suspended[child.name]
            checks.check(bool(desktop_session.wait_for(lambda: (state(child.pid) == "T") == want, timeout=5)),
                         f"round {number + 1}: and the {kind} click acted ({child.name} state {state(child.pid)})")
        if shown:
            subprocess.run(["xdotool", "key", "Escape"], check=False)
            checks.check(bool(desktop_session.wait_for(lambda: not menu_open(ui), timeout=5)),
                         f"round {number + 1}: Escape closes the menu")
        else:
            time.sleep(1.0)  # a menu that opens late is not taken for the next round's
        if not checks.check(ui.popover_showing(), f"round {number + 1}: the popover stays open"):
            break
    print(f"the pull-down opened {opened} of {ROUNDS} times", flush=True)


def notification_checks(checks, ui, bus, item, monitor, leak):
    """The leak is in the popover, and no notification was sent while it was open; closed, it comes."""
    tab = find_tab(ui, "Memory & NAND")
    if checks.check(tab is not None, 'a "Memory & NAND" tab'):
        ui.press(tab)
        checks.check(bool(desktop_session.wait_for(lambda: f"PID {leak.pid}" in ui.showing_names(), timeout=30)),
                     f"the popover shows the leak of {LEAK_NAME} (PID {leak.pid})")
    checks.check(not monitor.calls, f"no notification was sent while the popover was open ({monitor.calls})")
    desktop_session.activate(bus, item, 900, 28)
    checks.check(bool(desktop_session.wait_for(lambda: not ui.popover_showing())), "Activate closes the popover")
    checks.check(bool(desktop_session.wait_for(lambda: monitor.naming(leak.pid), timeout=30)),
                 f"once it is closed the leak of {LEAK_NAME} is notified ({monitor.calls})")


if __name__ == "__main__":
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-pulldown-"))
