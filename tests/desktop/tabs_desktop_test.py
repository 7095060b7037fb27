#!/usr/bin/python3
"""Every tab of the popover on a real desktop (Xvfb, a private session bus, xfwm4, xfce4-panel's tray),
read and driven through AT-SPI.

Usage: tabs_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

Opens each of the eight tabs with its tab button (a real click where the tab bar shows it; a tab
clicked where the bar cuts it off must scroll fully into view), checks one text of its content and that the popover
stays 480 wide, and saves a screenshot of each as BUILD_FOLDER/desktop-tab-<n>.png (and of the capped row as
desktop-tab-threads-capped.png). On the threads tab it
starts a child of its own holding memory (so it is among the largest processes), filters the list down
to it by name (and by an emoji, right-to-left, 2,000-character text that empties it), pins it (its scheduling class becomes SCHED_IDLE) and unpins it, suspends and resumes it,
caps it from the duty-cycle pull-down (it alternates stopped and running; the popover stays open), then
kills the agent with SIGKILL while it caps the child and checks the child is left running.
Exits 77 (skipped) only when Xvfb cannot start.
"""

import os
import secrets
import subprocess
import sys
import tempfile
import time

SCHED_OTHER, SCHED_IDLE = 0, 5
# Within the kernel's 15 characters of comm, and this run's own: the process list is the whole
# machine's, where another run of this test may hold a child of its own.
CHILD_NAME = "corvanekid" + secrets.token_hex(3)[:5]
CHILD_MIB = 1024  # far above every process the desktop session starts

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

# Each tab button and one text its content shows.
TABS = [
    ("Dashboard", "Total System Draw"),
    ("Power & SoC", "SoC Silicon & Electrical Power"),
    ("Threads", "Thread Scheduler & QoS"),
    ("Memory & NAND", "App Memory, Swap & NAND Wear"),
    ("VM & Docker", "Linux VMs & Docker Virtio Ballooning"),
    ("Battery PMU", "Battery & Hardware PMU"),
    ("Sleep & Radio", "Sleep & Radios Optimization"),
    ("Display & USB", "Clamp 1600-Nit HDR Spikes on Battery"),
]


def state(pid):
    return desktop_session.stat_fields(pid)[0]


def policy(pid):
    return int(desktop_session.stat_fields(pid)[41 - 3]) & ~0x40000000  # without SCHED_RESET_ON_FORK


def sample_states(pid, seconds=1.0, interval=0.004):
    states = []
    stop = time.monotonic() + seconds
    while time.monotonic() < stop:
        states.append(state(pid))
        time.sleep(interval)
    return states


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    desktop_session.accessibility_bus_checks(checks, bus)
    background = desktop_session.start_desktop(bus)
    agent = None
    child = None
    try:
        with tempfile.TemporaryDirectory(prefix="corvane-child-") as folder:
            # Busy: a duty cycle holds back a thread that wants to run (one that sleeps may be left alone when
            # the machine is too busy to wake it within the running part).
            child = desktop_session.NamedChild(build, folder, CHILD_NAME, CHILD_MIB, "busy")
            checks.check(child.ready, f"the child {CHILD_NAME} (pid {child.pid}) holds {CHILD_MIB} MiB")
            agent = desktop_session.Agent(corvane)
            ui = desktop_session.open_popover(checks, bus, agent)
            if ui is not None:
                tab_checks(checks, ui, agent, build)
                threads_checks(checks, ui, agent, child, build)
    finally:
        if child is not None:
            child.end()
        if agent is not None:
            agent.stop()
        desktop_session.stop_all(background)
    return checks.report()


def open_tab(checks, ui, agent, tab, content):
    """Opens the tab: a real click where the tab bar shows some of its button, as a user does, else
    through AT-SPI (a button scrolled out of sight). A tab clicked at the bar's cut-off end must
    scroll fully into view."""
    button = ui.wait_find(name=tab, role="page tab")
    if not checks.check(button is not None, f'a tab button "{tab}"'):
        return False
    window = desktop_session.popover_window(agent.pid)
    geometry = desktop_session.x_window_geometry(window) if window else {}
    x, y, width, height = ui.extents(button)
    popover_right = geometry.get("X", 0) + geometry.get("WIDTH", 0)
    shown_right = min(x + width, popover_right)
    # A button scrolled out of sight has no place on the screen (AT-SPI gives the least integer).
    clicked = x >= geometry.get("X", 0) and shown_right - x >= 10
    if clicked:
        subprocess.run(["xdotool", "mousemove", str((x + shown_right) // 2), str(y + height // 2), "click", "1"],
                       check=False)
    else:
        ui.press(button)
    if not checks.check(desktop_session.wait_for(lambda: content in ui.showing_names(), timeout=10),
                        f'"{tab}" shows "{content}"'):
        return False
    if clicked and x + width > popover_right:
        def right_edge():
            left, _, shown_width, _ = ui.extents(button)
            return left + shown_width
        checks.check(desktop_session.wait_for(lambda: right_edge() <= popover_right, timeout=5),
                     f'"{tab}", clicked where the tab bar cuts it off, scrolls fully into view '
                     f'(now {ui.extents(button)}, popover right edge {popover_right})')
    return True


def tab_checks(checks, ui, agent, build):
    for number, (tab, content) in enumerate(TABS, 1):
        if not open_tab(checks, ui, agent, tab, content):
            continue
        time.sleep(0.3)  # the frame after the switch is on screen
        window = desktop_session.popover_window(agent.pid)
        geometry = desktop_session.x_window_geometry(window) if window else {}
        checks.check(geometry.get("WIDTH") == 480, f'"{tab}": the popover is 480 wide (got {geometry.get("WIDTH")})')
        shot = os.path.join(build, f"desktop-tab-{number}.png")
        if window:
            subprocess.run(["import", "-window", window, shot], check=False)
        checks.check(os.path.exists(shot), f'"{tab}": screenshot saved as {shot}')


def only_button(ui, name):
    """The one showing control called name (the filter leaves one row), or None."""
    found = [node for node in ui.nodes() if node.name == name and node.getRoleName() in ("push button",
                                                                                       "toggle button")]
    return found[0] if len(found) == 1 else None


def threads_checks(checks, ui, agent, child, build):
    if not open_tab(checks, ui, agent, "Threads", "Thread Scheduler & QoS"):
        return
    pid = child.pid
    field = desktop_session.wait_for(lambda: desktop_session.find_text_field(ui))
    if not checks.check(field is not None, "the threads tab has an editable filter field"):
        return
    # Typed in two steps, the second at the cursor, as keystrokes arrive.
    field.queryComponent().grabFocus()
    field.queryEditableText().setTextContents(CHILD_NAME[:5])
    field.queryEditableText().insertText(5, CHILD_NAME[5:], len(CHILD_NAME) - 5)
    row_shown = desktop_session.wait_for(lambda: {CHILD_NAME, f"({pid})"} <= ui.showing_names(), timeout=10)
    if not checks.check(bool(row_shown), f'filtering by "{CHILD_NAME}" shows the child\'s row'):
        print(sorted(ui.showing_names()))
        return
    checks.check(desktop_session.wait_for(lambda: only_button(ui, "Pin to E-Cores (Darwin BG QoS)")) is not None,
                 "the filter leaves one row")
    time.sleep(2.5)  # a few refreshes re-render the list under the field
    text = field.queryText()
    checks.check(text.getText(0, -1) == CHILD_NAME, f"the field keeps its text through the re-renders "
                                                     f"({text.getText(0, -1)!r})")
    checks.check(text.caretOffset == len(CHILD_NAME), f"and its cursor ({text.caretOffset})")

    # Any script and any length: the list empties, the agent goes on, the field holds the text.
    odd = "\U0001F642 \u05e2\u05d1\u05e8\u05d9\u05ea \u202e" + "\u0645" * 2000
    field.queryEditableText().setTextContents(odd)
    emptied = desktop_session.wait_for(lambda: CHILD_NAME not in ui.showing_names(), timeout=10)
    time.sleep(1.5)
    checks.check(bool(emptied) and agent.process.poll() is None and field.queryText().getText(0, -1) == odd,
                 "an emoji, right-to-left and 2,000-character filter empties the list and the agent goes on")
    window = desktop_session.popover_window(agent.pid)
    width = desktop_session.x_window_geometry(window).get("WIDTH") if window else None
    checks.check(width == 480, f"and the popover stays 480 wide (got {width})")
    field.queryEditableText().setTextContents(CHILD_NAME)
    if not checks.check(bool(desktop_session.wait_for(lambda: CHILD_NAME in ui.showing_names(), timeout=10)),
                        "the child's row is back with its name as the filter"):
        return

    # Each action's outcome reaches the status line, naming the process.
    toggles = [
        ("Pin to E-Cores (Darwin BG QoS)", "E-Core", lambda: policy(pid) == SCHED_IDLE, "scheduling class SCHED_IDLE",
         ("Pinned ", f"(PID {pid}) to E-Cores.")),
        ("Unpin from E-Cores", None, lambda: policy(pid) == SCHED_OTHER, "scheduling class SCHED_OTHER again",
         ("Restored the priority of ", f"(PID {pid}).")),
        ("Suspend Process (task_suspend)", "SUSPENDED", lambda: state(pid) == "T", "state T (stopped)",
         ("Suspended ", f"(PID {pid}).")),
        ("Resume Process", None, lambda: state(pid) != "T", "a running state again", ("Resumed ", f"(PID {pid}).")),
    ]
    for name, badge, holds, what, (status_start, status_end) in toggles:
        button = desktop_session.wait_for(lambda: only_button(ui, name), timeout=10)
        if not checks.check(button is not None, f'the row has a "{name}" button'):
            return
        ui.press(button)
        checks.check(bool(desktop_session.wait_for(holds, timeout=5)), f'after "{name}" the child has {what}')
        status = desktop_session.wait_for(lambda: [n for n in ui.showing_names()
                                                   if n.startswith(status_start) and n.endswith(status_end)], timeout=5)
        checks.check(bool(status), f'and the status line says "{status_start}... {status_end}" ({status})')
        if badge:
            checks.check(bool(desktop_session.wait_for(lambda: badge in ui.showing_names(), timeout=5)),
                         f'the row shows the badge "{badge}"')

    duty_cycle_checks(checks, ui, agent, child, build)


def duty_cycle_checks(checks, ui, agent, child, build):
    pid = child.pid
    menu_button = desktop_session.wait_for(lambda: only_button(ui, "Set PWM Duty-Cycle Capping"), timeout=10)
    if not checks.check(menu_button is not None, 'the row has a "Set PWM Duty-Cycle Capping" pull-down'):
        return
    ui.press(menu_button)
    item = ui.wait_find(name="Cap at 10% Duty Cycle", role="menu item")
    if not checks.check(item is not None, 'the pull-down offers "Cap at 10% Duty Cycle"'):
        return
    ui.press(item)
    checks.check(bool(desktop_session.wait_for(lambda: "PWM 10%" in ui.showing_names(), timeout=5)),
                 'the row shows the badge "PWM 10%"')
    capped = f"(PID {pid}) to 10% PWM duty-cycle."
    checks.check(bool(desktop_session.wait_for(lambda: [n for n in ui.showing_names() if n.endswith(capped)],
                                               timeout=5)), f'and the status line says "Capped ... {capped}"')
    time.sleep(0.5)  # past the popover's focus check
    window = desktop_session.popover_window(agent.pid)
    if window:
        subprocess.run(["import", "-window", window, os.path.join(build, "desktop-tab-threads-capped.png")],
                       check=False)
    checks.check(ui.popover_showing() and "Thread Scheduler & QoS" in ui.showing_names(),
                 "choosing from the pull-down leaves the popover open")
    # The lowest cap: a busy machine still gives the child's busy thread more than that, so the cap holds
    # it back (given less than the cap uncapped, it would rightly be left running).
    states = sample_states(pid)
    stopped = states.count("T")
    changes = sum(1 for a, b in zip(states, states[1:]) if (a == "T") != (b == "T"))
    checks.check(0 < stopped < len(states) and changes >= 4,
                 f"capped, the child alternates stopped and running ({stopped} of {len(states)} samples stopped, "
                 f"{changes} changes)")

    # The agent dies while capping: whatever state the child was in, it is left running.
    agent.process.kill()
    agent.process.wait()
    settled = desktop_session.wait_for(lambda: "T" not in sample_states(pid, 0.3), timeout=5)
    checks.check(bool(settled), f"after the agent is killed with SIGKILL the child runs (state {state(pid)})")
    checks.check(child.process.poll() is None, "and it was not ended")


if __name__ == "__main__":
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-tabs-"))
