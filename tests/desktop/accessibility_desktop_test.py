#!/usr/bin/python3
"""The popover as a screen reader meets it, on a real desktop (Xvfb, a private session bus, xfwm4,
xfce4-panel's tray), read through AT-SPI.

Usage: accessibility_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

Dumps the accessibility tree of every tab (role, name, states, description, slider value) to
BUILD_FOLDER/desktop-accessibility-<n>.txt and checks it: every control has a name; the tabs are page
tabs in a page tab list with only the open one selected; the menu-bar metrics, the charge-limit chips
and the presets are radio buttons with only the current one checked, each set one member-of group;
both charge-limit sliders are named; "Start on Boot" is a toggle button checked while it is on, and its
outcome a notification; on the dashboard and the threads tab, every row's buttons keep their hover help
as their name and say in their description which process they act on (on the threads tab, a child of
the test's own, holding memory so it is among the listed processes).
Nothing is applied to the machine: no preset and no charge limit is pressed.
Exits 77 (skipped) only when Xvfb cannot start.
"""

import os
import re
import secrets
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

CHILD_NAME = "corvanea11y" + secrets.token_hex(2)  # within comm's 15 characters, and this run's own
CHILD_MIB = 1024

TABS = ["Dashboard", "Power & SoC", "Threads", "Memory & NAND", "VM & Docker", "Battery PMU", "Sleep & Radio",
        "Display & USB"]
METRICS = ["Watts", "CPU %", "RAM %", "Battery %", "Temp"]
CHIPS = {"50%": 50, "70%": 70, "80%": 80, "100% Full": 100}
LIMIT_CHOICES = {"50% Limit Storage / Kiosk": 50, "70% Limit Balanced Lifespan": 70,
                 "80% Limit Desktop Docking": 80, "100% Full Road Travel": 100}
PRESETS = ["Balanced", "Road Warrior (Ultra Clamshell)", "Low Latency Shield", "Developer VM / Docker",
           "Ludicrous Speed (Max P-Core)"]
ROW_BUTTONS = {"Pin to E-Cores (Darwin BG QoS)", "Unpin from E-Cores", "Set PWM Duty-Cycle Capping",
               "Suspend Process (task_suspend)", "Resume Process"}
# Roles a user operates; each needs a name of its own.
CONTROL_ROLES = {"push button", "toggle button", "radio button", "check box", "page tab", "slider", "combo box",
                 "spin button", "menu item", "text"}


class Tree:
    """The popover's accessibility tree as dumped: one entry per visible node."""

    def __init__(self, ui):
        import pyatspi
        self.pyatspi = pyatspi
        self.ui = ui
        self.entries = []
        ui.app.clear_cache()
        for window in ui.app:
            if window is not None and ui._showing(window):
                self._walk(window, 0, None)

    def _walk(self, node, depth, parent_role):
        """Adds node and its visible subtree; a node that goes away while it is read (a row of a list
        re-rendered meanwhile) is left out with its subtree."""
        from gi.repository import GLib
        try:
            self._add(node, depth, parent_role)
        except GLib.Error:
            pass

    def _add(self, node, depth, parent_role):
        states = node.getState()
        entry = {
            "node": node,
            "role": node.getRoleName(),
            "name": node.name or "",
            "description": node.description or "",
            "parent_role": parent_role,
            "depth": depth,
            "selected": states.contains(self.pyatspi.STATE_SELECTED),
            "checked": states.contains(self.pyatspi.STATE_CHECKED),
            "checkable": states.contains(getattr(self.pyatspi, "STATE_CHECKABLE", -1)),
            "selectable": states.contains(self.pyatspi.STATE_SELECTABLE),
            "editable": states.contains(self.pyatspi.STATE_EDITABLE),
            "value": None,
        }
        if entry["role"] == "slider":
            try:
                entry["value"] = node.queryValue().currentValue
            except NotImplementedError:
                pass
        self.entries.append(entry)
        for child in list(node):
            if child is not None and self.ui._read(child, lambda c: c.getState().contains(self.pyatspi.STATE_VISIBLE)):
                self._walk(child, depth + 1, entry["role"])

    def dump(self):
        lines = []
        for e in self.entries:
            flags = [flag for flag in ("selectable", "selected", "checkable", "checked", "editable") if e[flag]]
            line = "  " * e["depth"] + f'{e["role"]} {e["name"]!r}'
            if flags:
                line += " [" + ", ".join(flags) + "]"
            if e["value"] is not None:
                line += f' value={e["value"]:g}'
            if e["description"]:
                line += f' description={e["description"]!r}'
            lines.append(line)
        return "\n".join(lines)

    def role(self, role):
        return [e for e in self.entries if e["role"] == role]

    def named(self, names, role=None):
        """The controls named one of names (of role, if given), by name; a name seen twice keeps the first.
        Labels do not count: a button's own label carries its name too."""
        found = {}
        for e in self.entries:
            if e["name"] in names and e["role"] != "label" and (role is None or e["role"] == role):
                found.setdefault(e["name"], e)
        return found


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    desktop_session.accessibility_bus_checks(checks, bus)
    background = desktop_session.start_desktop(bus)
    agent = None
    child = None
    try:
        with tempfile.TemporaryDirectory(prefix="corvane-a11y-child-") as folder:
            link = os.path.join(folder, CHILD_NAME)
            os.symlink(os.path.join(build, "test-helpers", "touch_memory"), link)
            child = subprocess.Popen([link, str(CHILD_MIB)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            checks.check(child.stdout.readline().strip() == "ready",
                         f"the child {CHILD_NAME} (pid {child.pid}) holds {CHILD_MIB} MiB")
            agent = desktop_session.Agent(corvane)
            ui = desktop_session.open_popover(checks, bus, agent)
            if ui is not None:
                tree_checks(checks, ui, build, child.pid)
    finally:
        if child is not None:
            child.kill()
            child.wait()
        if agent is not None:
            agent.stop()
        desktop_session.stop_all(background)
    return checks.report()


def save(build, number, tree):
    path = os.path.join(build, f"desktop-accessibility-{number}.txt")
    with open(path, "w") as f:
        f.write(tree.dump() + "\n")
    return path


def press(ui, name):
    """Presses the control called name, whatever its role; False if there is none."""
    found = desktop_session.wait_for(lambda: Tree(ui).named({name}).get(name), timeout=10)
    if found:
        ui.press(found["node"])
    return bool(found)


def open_tab(ui, tab):
    """Presses the tab called tab and waits until the tree says it is the selected page tab."""
    def selected():
        found = Tree(ui).named({tab}, role="page tab").get(tab)
        return found is not None and found["selected"]
    return press(ui, tab) and bool(desktop_session.wait_for(selected, timeout=10))


def tab_checks(checks, tree, shown):
    tabs = tree.named(set(TABS))
    checks.check(set(tabs) == set(TABS), f"the tab bar names every tab (missing: {sorted(set(TABS) - set(tabs))})")
    others = {name: e["role"] for name, e in tabs.items() if e["role"] != "page tab"}
    checks.check(not others, f"every tab is a page tab (not: {others})")
    outside = {name: e["parent_role"] for name, e in tabs.items() if e["parent_role"] != "page tab list"}
    checks.check(not outside, f"in a page tab list (not: {outside})")
    selected = sorted(name for name, e in tabs.items() if e["selected"])
    checks.check(selected == [shown], f'only "{shown}" is selected (selected: {selected})')


def choice_checks(checks, tree, names, current, what):
    """names are radio buttons, only current (None: none) checked; returns the checked ones."""
    found = tree.named(set(names))
    checks.check(set(found) == set(names), f"{what}: every choice is there ({sorted(found)})")
    others = {name: e["role"] for name, e in found.items() if e["role"] != "radio button"}
    checks.check(not others, f"{what}: radio buttons (not: {others})")
    checked = sorted(name for name, e in found.items() if e["checked"])
    expected = [] if current is None else [current]
    checks.check(checked == expected, f"{what}: only {current!r} is checked (checked: {checked})")
    groups = {name: group_of(e["node"]) for name, e in found.items()}
    apart = {name: group for name, group in groups.items() if group != set(names)}
    checks.check(not apart, f"{what}: the choices are one group, each a member of it (not: {apart})")


def group_of(node):
    """The names of the group node is a member of (its member-of relation), or None."""
    import pyatspi
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_MEMBER_OF:
            return {relation.getTarget(i).name for i in range(relation.getNTargets())}
    return None


def named_control_checks(checks, tree, tab):
    unnamed = [f'{e["role"]} under {e["parent_role"]}' for e in tree.entries
               if e["role"] in CONTROL_ROLES and not e["name"].strip()]
    checks.check(not unnamed, f'"{tab}": every control has a name (unnamed: {unnamed})')


def slider_checks(checks, tree, tab):
    sliders = tree.role("slider")
    names = [e["name"] for e in sliders]
    checks.check(len(sliders) == 1 and names == ["Charge Limit"], f'"{tab}": the charge-limit slider is named '
                                                                  f'"Charge Limit" ({names})')
    return sliders[0]["value"] if sliders else None


def chosen(choices, value):
    return next((name for name, percent in choices.items() if percent == value), None)


def tree_checks(checks, ui, build, pid):
    for number, tab in enumerate(TABS, 1):
        # Checked on, whatever the tab bar says: the content is there once the wait is over.
        checks.check(open_tab(ui, tab), f'pressing "{tab}" makes it the selected page tab')
        tree = Tree(ui)
        print(f"--- {tab}: {save(build, number, tree)}\n{tree.dump()}", flush=True)
        named_control_checks(checks, tree, tab)
        tab_checks(checks, tree, tab)
        if tab == "Dashboard":
            dashboard_checks(checks, ui, tree)
        elif tab == "Battery PMU":
            limit = slider_checks(checks, tree, tab)
            choice_checks(checks, tree, LIMIT_CHOICES, chosen(LIMIT_CHOICES, limit),
                          f"the battery tab's limits (the slider is at {limit})")
        elif tab == "Threads":
            row_checks(checks, ui, tree, pid)


def dashboard_checks(checks, ui, tree):
    limit = slider_checks(checks, tree, "Dashboard")
    choice_checks(checks, tree, CHIPS, chosen(CHIPS, limit), f"the charge-limit chips (the slider is at {limit})")
    # The preset badge in the header says which preset is current.
    badge = next((e["name"] for e in tree.entries if e["role"] == "label" and e["name"] in PRESETS), None)
    choice_checks(checks, tree, PRESETS, badge, f"the presets (the header shows {badge!r})")
    choice_checks(checks, tree, METRICS, "Watts", "the menu-bar metrics")
    pins = [e for e in tree.entries if e["name"] in ("Pin E-Core", "Unpin") and e["role"] == "push button"]
    described = [e["description"] for e in pins if re.fullmatch(r".+ \(\d+\)", e["description"])]
    checks.check(len(pins) > 0 and len(set(described)) == len(pins),
                 f"the top consumers' pin buttons each name their own process ({[e['description'] for e in pins]})")

    # A metric chosen moves the check; "Start on Boot" toggles (in this test's own HOME).
    press(ui, "CPU %")
    moved = desktop_session.wait_for(lambda: Tree(ui).named({"CPU %"}).get("CPU %", {}).get("checked"), timeout=10)
    checks.check(bool(moved), 'pressing "CPU %" checks it')
    choice_checks(checks, Tree(ui), METRICS, "CPU %", "the menu-bar metrics after the press")
    press(ui, "Watts")
    desktop_session.wait_for(lambda: Tree(ui).named({"Watts"}).get("Watts", {}).get("checked"), timeout=10)

    boot = tree.named({"Start on Boot"}).get("Start on Boot")
    if not checks.check(boot is not None, 'a "Start on Boot" control'):
        return
    checks.check(boot["role"] == "toggle button" and boot["checkable"] and not boot["checked"],
                 f'"Start on Boot" is an unchecked toggle button while off ({boot["role"]}, checked {boot["checked"]})')
    for on in (True, False):
        press(ui, "Start on Boot")
        now = desktop_session.wait_for(
            lambda: Tree(ui).named({"Start on Boot"}).get("Start on Boot", {}).get("checked") == on, timeout=10)
        checks.check(bool(now), f'pressed, "Start on Boot" is {"checked" if on else "unchecked"}')
    # Its outcome shows in the status line, which a screen reader announces as a notification.
    notices = desktop_session.wait_for(lambda: [e["name"] for e in Tree(ui).role("notification") if e["name"]],
                                       timeout=10)
    checks.check(bool(notices), f"the status line's message is a notification with the message as its name "
                                f"({notices})")


def row_checks(checks, ui, tree, pid):
    buttons = [e for e in tree.entries if e["name"] in ROW_BUTTONS]
    pins = [e for e in buttons if e["name"] in ("Pin to E-Cores (Darwin BG QoS)", "Unpin from E-Cores")]
    checks.check(len(pins) > 1, f"the threads tab lists rows ({len(pins)} pin buttons)")
    shape = re.compile(r".+ \(\d+\)")
    undescribed = [e["name"] for e in buttons if not shape.fullmatch(e["description"])]
    checks.check(not undescribed, f'every row button is described by its process as "name (pid)" '
                                  f"(not: {undescribed[:5]})")
    descriptions = [e["description"] for e in pins]
    checks.check(len(set(descriptions)) == len(descriptions),
                 f"no two rows' pin buttons have the same description ({len(set(descriptions))} of {len(pins)})")
    ours = [e for e in buttons if e["description"] == f"{CHILD_NAME} ({pid})"]
    names = sorted(e["name"] for e in ours)
    checks.check(names == sorted(["Pin to E-Cores (Darwin BG QoS)", "Set PWM Duty-Cycle Capping",
                                  "Suspend Process (task_suspend)"]),
                 f'the child\'s row has its three buttons described "{CHILD_NAME} ({pid})", named by their '
                 f"hover help ({names})")


if __name__ == "__main__":
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-a11y-"))
