#!/usr/bin/python3
"""The threads tab's process list follows the machine while the popover shows it, on a real desktop
(Xvfb, a private session bus, xfwm4, xfce4-panel's tray), read and driven through AT-SPI.

Usage: live_threads_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

Starts a child of its own whose memory grows, filters the threads tab down to it with the keyboard
focus in the filter field, and watches its row: the footprint it shows rises several times within a
span in which the agent's 10 s process scan runs at most once, while the field keeps its text, its
cursor and the focus. Then, with the list unfiltered and scrolled down, the list goes on changing
while its scroll position and the field's focus stay.
Exits 77 (skipped) only when Xvfb cannot start.
"""

import os
import re
import secrets
import subprocess
import sys
import time

# Within the kernel's 15 characters of comm, and this run's own.
CHILD_NAME = "corvanelive" + secrets.token_hex(2)
# Among the 25 largest from the start on a busy machine; 20 MiB/s, far beyond what a leak scan
# alone would show, for the 38 s until the helper's 1 GiB.
START_MIB, GROWTH_MIB, STEP_MS = 256, 8, 400
WATCH_SECONDS = 9  # four 2 s renewals; the 10 s scan alone would show at most two values
SHOWN_AT_LEAST = 3  # values: a renewal may come late on a busy machine or under a sanitizer
HOLDERS = 24  # with the child, enough rows to scroll

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

FOOTPRINT = re.compile(r"^Footprint: (\d+\.\d) MB$")


def child_footprint(ui):
    """The footprint the child's row shows (the first footprint text after its name), or None."""
    seen_name = False
    for node in ui.nodes():
        if node.name == CHILD_NAME:
            seen_name = True
        elif seen_name and node.name:
            found = FOOTPRINT.match(node.name)
            if found:
                return float(found.group(1))
    return None


def focused(ui, node):
    return node.getState().contains(ui.pyatspi.STATE_FOCUSED)


def list_scroll_bar(ui):
    """The vertical scroll bar of the process list: the one that can move."""
    for node in ui.nodes():
        if node.getRoleName() != "scroll bar" or not node.getState().contains(ui.pyatspi.STATE_VERTICAL):
            continue
        value = node.queryValue()
        if value.maximumValue - value.minimumValue > 50:
            return node
    return None


def watch_footprints(ui, seconds):
    """The child's footprint as shown, read four times a second for `seconds`."""
    readings = []
    stop = time.monotonic() + seconds
    while time.monotonic() < stop:
        shown = child_footprint(ui)
        if shown is not None:
            readings.append(shown)
        time.sleep(0.25)
    return readings


def distinct_in_order(readings):
    values = []
    for reading in readings:
        if not values or reading != values[-1]:
            values.append(reading)
    return values


def start_child(build):
    helper = os.path.join(build, "test-helpers", "named_memory")
    child = subprocess.Popen([helper, CHILD_NAME.encode().hex(), str(START_MIB), str(GROWTH_MIB), str(STEP_MS)],
                             stdout=subprocess.PIPE, text=True)
    ready = child.stdout.readline().strip() == "ready"
    return child, ready


def start_holders(build):
    """Children holding 16 MiB each, above the list's 10 MB threshold, so the list is long enough to scroll."""
    holders = [subprocess.Popen([os.path.join(build, "test-helpers", "touch_memory"), "16"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True) for _ in range(HOLDERS)]
    for holder in holders:
        holder.stdout.readline()  # "ready"
    return holders


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    desktop_session.accessibility_bus_checks(checks, bus)
    background = desktop_session.start_desktop(bus)
    agent = None
    children = []
    try:
        children.extend(start_holders(build))
        child, ready = start_child(build)
        children.append(child)
        checks.check(ready, f"the child {CHILD_NAME} (pid {child.pid}) grows by {GROWTH_MIB} MiB every {STEP_MS} ms")
        agent = desktop_session.Agent(corvane)
        ui = desktop_session.open_popover(checks, bus, agent)
        if ui is not None:
            live_checks(checks, ui, child)
    finally:
        for process in children:
            process.kill()
        for process in children:
            process.wait()
        if agent is not None:
            agent.stop()
        desktop_session.stop_all(background)
    return checks.report()


def live_checks(checks, ui, child):
    tab = ui.wait_find(name="Threads", role="page tab")
    if not checks.check(tab is not None, 'a tab button "Threads"'):
        return
    ui.press(tab)
    field = desktop_session.wait_for(lambda: desktop_session.find_text_field(ui))
    if not checks.check(field is not None, "the threads tab has an editable filter field"):
        return
    field.queryComponent().grabFocus()
    if not checks.check(bool(desktop_session.wait_for(lambda: focused(ui, field), timeout=5)),
                        "the filter field has the focus"):
        return
    # Typed as a user types, into the focused field.
    subprocess.run(["xdotool", "type", "--delay", "30", CHILD_NAME], check=False)
    row = desktop_session.wait_for(lambda: {CHILD_NAME, f"({child.pid})"} <= ui.showing_names(), timeout=20)
    if not checks.check(bool(row), f'filtering by "{CHILD_NAME}" shows the child\'s row'):
        print(f"the field holds {field.queryText().getText(0, -1)!r}; showing: {sorted(ui.showing_names())}")
        return

    readings = watch_footprints(ui, WATCH_SECONDS)
    values = distinct_in_order(readings)
    rising = all(b > a for a, b in zip(values, values[1:]))
    checks.check(len(values) >= SHOWN_AT_LEAST and rising,
                 f"over {WATCH_SECONDS} s the child's footprint follows its growth: {len(values)} rising values "
                 f"shown ({values})")
    text = field.queryText()
    checks.check(text.getText(0, -1) == CHILD_NAME, f"the filter keeps its text ({text.getText(0, -1)!r})")
    checks.check(text.caretOffset == len(CHILD_NAME), f"and its cursor ({text.caretOffset})")
    checks.check(focused(ui, field), "and the focus")
    rows = [node for node in ui.nodes() if FOOTPRINT.match(node.name or "")]
    checks.check(len(rows) == 1, f"the filter still leaves one row ({len(rows)})")

    # Unfiltered and scrolled down: the renewals move the rows, not the view.
    field.queryEditableText().setTextContents("")
    checks.check(bool(desktop_session.wait_for(lambda: len([n for n in ui.nodes() if FOOTPRINT.match(n.name or "")])
                                               >= 20, timeout=10)), "cleared, the filter shows the whole list")
    bar = desktop_session.wait_for(lambda: list_scroll_bar(ui), timeout=10)
    if not checks.check(bar is not None, "the list has a vertical scroll bar that can move"):
        return
    value = bar.queryValue()
    target = value.minimumValue + (value.maximumValue - value.minimumValue) * 0.6
    value.currentValue = target
    set_to = desktop_session.wait_for(lambda: abs(value.currentValue - target) < 1 and value.currentValue, timeout=5)
    checks.check(bool(set_to), f"the list scrolls to {target:.0f} (at {value.currentValue:.0f})")
    before = value.currentValue
    readings = watch_footprints(ui, WATCH_SECONDS)
    values = distinct_in_order(readings)
    checks.check(len(values) >= SHOWN_AT_LEAST, f"scrolled, the list goes on changing: the child's footprint took {values}")
    checks.check(abs(value.currentValue - before) < 1,
                 f"and the scroll position stays ({before:.0f}, now {value.currentValue:.0f})")
    checks.check(focused(ui, field) and field.queryText().getText(0, -1) == "",
                 "and the filter field keeps the focus and its empty text")


if __name__ == "__main__":
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-live-"))
