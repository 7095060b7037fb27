#!/usr/bin/python3
"""The dashboard as a user meets it on a real desktop (Xvfb, a private session bus, xfwm4, xfce4-panel's
tray, AT-SPI, real clicks, wheel turns and keystrokes).

Usage: dashboard_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

- Secondary text: on a screenshot of the open popover, the text pixel that stands out most within a
  secondary label ("Total System Draw" on its card, "1-Click System Tuning" on the page) measures at
  least 4.5:1 against the label's background. Anti-aliased pixels only lie between the two colours,
  so this is a lower bound of the text's own contrast. The same in the theme's dark variant
  (GTK_THEME=Adwaita:dark), where the text is lightened instead.
- A status message never moves the content: scrolled down to the presets with the wheel, a click on
  "Low Latency Shield" shows the preset's message; while it shows and after it leaves (5 s later)
  the page's scroll position and the presets' place are those from before, and the presets are
  still on screen, uncovered. The same for the charge-limit chip "70%" and its message.
  Screenshots: BUILD_FOLDER/desktop-dashboard-{presets,chip}-{before,message,after}.png.
- The keyboard: Tab round the whole popover, from the control the click left focused until one comes
  round again; at every step the focused control lies fully inside the popover and inside every
  scroll area that holds it, and each focused control has a solid ring of the theme's accent in its
  outer 2 px (on a screenshot of each step, BUILD_FOLDER/desktop-dashboard-focus-<n>.png).

"Low Latency Shield" takes the Wi-Fi peer-to-peer radio down and asks for the "performance" power
profile; the chip writes the batteries' charge thresholds. The test runs in its own pid and mount
namespaces where no radio, no firmware profile and no battery are seen, and gives the agent no system
bus, so none of them reaches the machine: each step fails, and says so.
Exits 77 (skipped) when Xvfb cannot start or no private namespaces can be made.
"""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

PRESET = "Low Latency Shield"
PRESET_MESSAGE = "Preset: Low Latency Shield Engaged (AWDL Gated)."
CHIP = "70%"
CHIP_MESSAGE = "Failed to set charge limit: no battery."
MINIMUM_CONTRAST = 4.5
# What the preset and the chip could reach on the machine, hidden inside the test's own mount namespace.
HIDDEN = ["/sys/class/ieee80211", "/sys/firmware/acpi", "/sys/class/power_supply"]
NO_SYSTEM_BUS = "unix:path=/nonexistent/corvane-test-system-bus"


def skip(why):
    print("SKIP:", why)
    sys.exit(desktop_session.SKIP)


def in_private_namespaces():
    """Runs this script again in pid and mount namespaces of its own, with HIDDEN covered by empty folders."""
    if os.environ.get("CORVANE_DASHBOARD_NS") == "1":
        for path in HIDDEN:
            if os.path.isdir(path):
                subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=4k", "none", path], check=True)
        return
    unshare = "/usr/bin/unshare"
    probe = subprocess.run([unshare, "--pid", "--mount", "--fork", "--kill-child", "--mount-proc", "true"],
                           capture_output=True) if os.path.exists(unshare) else None
    if probe is None or probe.returncode != 0:
        skip("no private pid and mount namespaces here" + (": " + probe.stderr.decode().strip() if probe else ""))
    env = dict(os.environ, CORVANE_DASHBOARD_NS="1")
    os.execve(unshare, [unshare, "--pid", "--mount", "--fork", "--kill-child", "--mount-proc",
                        sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)


# Colours and contrast as WCAG defines them.
def luminance(rgb):
    def linear(channel):
        c = channel / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def screenshot(window, path):
    subprocess.run(["import", "-window", window, path], check=False)
    return os.path.exists(path)


def pixels(path, box):
    """The pixels of box (x, y, width, height, in the image's own coordinates) of a PNG, as RGB tuples."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    x, y, width, height = box
    x, y = max(x, 0), max(y, 0)
    width, height = min(width, image.get_width() - x), min(height, image.get_height() - y)
    if width <= 0 or height <= 0:
        return []
    data = image.get_pixels()
    stride, channels = image.get_rowstride(), image.get_n_channels()
    return [tuple(data[row * stride + column * channels:row * stride + column * channels + 3])
            for row in range(y, y + height) for column in range(x, x + width)]


def focus_ring(path, box):
    """How the outer two pixels of box (image coordinates) are drawn, along the middle of each side (away
    from rounded corners): the colour most of them have and the share of them that have it (a solid
    line: nearly all)."""
    x, y, width, height = box
    along_x, span_x = x + width // 5, max(width * 3 // 5, 1)
    along_y, span_y = y + height // 5, max(height * 3 // 5, 1)
    edge = []
    for depth in (0, 1):
        for strip in ((along_x, y + depth, span_x, 1), (along_x, y + height - 1 - depth, span_x, 1),
                      (x + depth, along_y, 1, span_y), (x + width - 1 - depth, along_y, 1, span_y)):
            edge += pixels(path, strip)
    if not edge:
        return None, 0.0
    ring = max(set(edge), key=edge.count)
    return ring, edge.count(ring) / len(edge)


ACCENT_PROBE = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
found, colour = Gtk.Window().get_style_context().lookup_color("theme_selected_bg_color")
print(*(round(channel * 255) for channel in (colour.red, colour.green, colour.blue)) if found else "")
"""


def theme_accent():
    """The theme's accent (its selected background) as GTK resolves it on this display, or None."""
    probe = subprocess.run([sys.executable, "-c", ACCENT_PROBE], capture_output=True, text=True,
                           env=dict(os.environ, NO_AT_BRIDGE="1"))
    channels = probe.stdout.split()
    return tuple(int(c) for c in channels) if len(channels) == 3 else None


def near(a, b, tolerance=3):
    return a is not None and b is not None and all(abs(x - y) <= tolerance for x, y in zip(a, b))


def window_frame(window):
    geometry = desktop_session.x_window_geometry(window)
    return geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]


def inside(inner_box, outer_box):
    x, y, width, height = inner_box
    ox, oy, owidth, oheight = outer_box
    return ox <= x and oy <= y and x + width <= ox + owidth and y + height <= oy + oheight


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def ancestors(node):
    found = []
    parent = node.parent
    while parent is not None and len(found) < 100:
        found.append(parent)
        parent = parent.parent
    return found


def scroll_panes(ui, node):
    """The scroll areas that hold node, innermost first."""
    return [a for a in ancestors(node) if ui._read(a, lambda n: n.getRoleName()) == "scroll pane"]


def vertical_position(ui, pane):
    """The value of the pane's vertical scroll bar, or None where it shows none."""
    import pyatspi
    for child in pane:
        try:
            if child is not None and child.getRoleName() == "scroll bar" and \
                    child.getState().contains(pyatspi.STATE_VERTICAL):
                return child.queryValue().currentValue
        except Exception:
            continue
    return None


def contrast_checks(checks, ui, window, build, name, theme="light"):
    """The secondary label's most contrasting pixel against the colour most of its box has."""
    label = ui.wait_find(name, role="label")
    if not checks.check(label is not None, f'{theme} theme: a label "{name}"'):
        return
    shot = os.path.join(build, f"desktop-dashboard-contrast-{theme}-" + "-".join(name.lower().split()) + ".png")
    if not checks.check(screenshot(window, shot), f"screenshot saved as {shot}"):
        return
    left, top, _, _ = window_frame(window)
    x, y, width, height = ui.extents(label)
    found = pixels(shot, (x - left, y - top, width, height))
    if not checks.check(len(found) > 20, f'{theme} theme: "{name}" has pixels on the screenshot '
                                         f'(extents {x},{y} {width}x{height})'):
        return
    background = max(set(found), key=found.count)
    text = max(found, key=lambda pixel: contrast(pixel, background))
    ratio = contrast(text, background)
    checks.check(ratio >= MINIMUM_CONTRAST, f'{theme} theme: "{name}": text rgb{text} on rgb{background} measures '
                                            f'{ratio:.2f}:1 (at least {MINIMUM_CONTRAST}:1)')


def scroll_to_presets(ui, page):
    """Wheel turns over the page down to its end (the presets sit near it); the page's scroll position."""
    x, y, width, height = ui.extents(page)
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2)], check=False)
    positions = [vertical_position(ui, page)]
    for _ in range(40):
        subprocess.run(["xdotool", "click", "5"], check=False)
        time.sleep(0.2)
        positions.append(vertical_position(ui, page))
        if len(positions) > 3 and positions[-1] == positions[-2] == positions[-3]:
            break
    return positions[-1]


class ControlView:
    """A control the test clicks, the row it sits in (the presets' row scrolls sideways; a chip is its own
    row) and the page that holds it, as the screen shows them now: found afresh at every look, since a
    page rebuilt under a message is a new page (at the top)."""

    def __init__(self, ui, name):
        self.clicked = ui.find(name, role="radio button")
        panes = scroll_panes(ui, self.clicked) if self.clicked is not None else []
        self.page = panes[-1] if panes else None
        self.row = panes[0] if len(panes) >= 2 else self.clicked
        self.found = self.page is not None
        self.position = vertical_position(ui, self.page) if self.found else None
        self.boxes = {part: ui.extents(node) for part, node in
                      (("page", self.page), ("row", self.row), ("control", self.clicked))} if self.found else {}

    def place(self):
        """What must not change while a message comes and goes: the page's scroll position and the place
        of the control's row on the screen. (A preset itself changes: the chosen one gains a mark.)"""
        return (self.position, self.boxes["row"]) if self.found else None


def look(ui, name):
    return desktop_session.wait_for(lambda: (lambda view: view if view.found else None)(ControlView(ui, name)),
                                    timeout=5)


def message_checks(checks, ui, window, build):
    """Scrolled down to the presets, a preset and then a charge-limit chip: neither message moves the page."""
    view = desktop_session.wait_for(lambda: (lambda v: v if v.clicked is not None else None)(ControlView(ui, PRESET)))
    if not checks.check(view is not None, f'the dashboard has a preset "{PRESET}"'):
        return
    if not checks.check(view.found and view.row is not view.clicked,
                        "the presets are a row of their own inside the page's scroll area"):
        return
    position = scroll_to_presets(ui, view.page)
    if not checks.check(position is not None and position > 0,
                        f"wheel turns scroll the page down (its vertical scroll bar at {position})"):
        return
    time.sleep(0.5)
    contrast_checks(checks, ui, window, build, "1-Click System Tuning")
    for name, said, tag in ((PRESET, PRESET_MESSAGE, "presets"), (CHIP, CHIP_MESSAGE, "chip")):
        one_message_checks(checks, ui, window, build, name, said, tag)


def one_message_checks(checks, ui, window, build, name, said, tag):
    view = look(ui, name)
    if not checks.check(view is not None, f'"{name}" is on the page'):
        return
    before = view.place()
    shown_checks(checks, view, None, name, "before the click,")
    screenshot(window, os.path.join(build, f"desktop-dashboard-{tag}-before.png"))

    # A real click on the part of the control the page shows.
    page_box, (x, y, width, height) = view.boxes["page"], view.boxes["control"]
    shown_left, shown_right = max(x, page_box[0]), min(x + width, page_box[0] + page_box[2])
    subprocess.run(["xdotool", "mousemove", str((shown_left + shown_right) // 2), str(y + height // 2), "click", "1"],
                   check=False)
    message = desktop_session.wait_for(
        lambda: [n for n in ui.showing_names() if n.startswith(said)], timeout=5, interval=0.05)
    if not checks.check(bool(message), f'a click on "{name}" shows "{said}..." ({message})'):
        return
    print("the status line:", message[0])
    # Past the frames that follow the message (the page's re-render, the notice's own layout).
    time.sleep(0.8)
    view = look(ui, name)
    during = view.place() if view else None
    screenshot(window, os.path.join(build, f"desktop-dashboard-{tag}-message.png"))
    notice = ui.find(message[0])
    notice_box = ui.extents(notice) if notice is not None else None
    checks.check(during == before, f'"{name}": while the message shows the page has not moved '
                                   f'(before {before}, now {during})')
    shown_checks(checks, view, notice_box, name, "while the message shows")

    gone = desktop_session.wait_for(lambda: not [n for n in ui.showing_names() if n.startswith(said)],
                                    timeout=15, interval=0.1)
    if not checks.check(bool(gone), f'"{name}": the message leaves'):
        return
    time.sleep(0.8)
    view = look(ui, name)
    after = view.place() if view else None
    screenshot(window, os.path.join(build, f"desktop-dashboard-{tag}-after.png"))
    checks.check(after == before, f'"{name}": after the message left the page has not moved '
                                  f'(before {before}, now {after})')
    shown_checks(checks, view, None, name, "after the message left")


def shown_checks(checks, view, notice_box, name, when):
    """The control's row lies on the page and the control in its row, uncovered by the message."""
    if not checks.check(view is not None, f'"{name}": {when} it is found on the page'):
        return
    page_box, row_box, control_box = view.boxes["page"], view.boxes["row"], view.boxes["control"]
    checks.check(inside(row_box, page_box) and inside(control_box, row_box),
                 f'"{name}": {when} its row ({row_box}) is on the page ({page_box}) and shows it ({control_box})')
    if notice_box is not None:
        checks.check(not overlaps(row_box, notice_box),
                     f'"{name}": {when} the message ({notice_box}) leaves it uncovered')


def focused(ui):
    import pyatspi
    for node in ui.nodes():
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return node
        except Exception:
            continue
    return None


def path_of(node):
    """The node's place in its tree: its index in each ancestor, from the top."""
    indices = [node.getIndexInParent()] + [a.getIndexInParent() for a in ancestors(node)]
    return tuple(reversed(indices))


def settled_extents(ui, node, timeout=3.0):
    """node's extents once two looks 0.1 s apart agree: a page may still be gliding to the focused control."""
    looks = [ui.extents(node)]
    give_up = time.monotonic() + timeout
    while time.monotonic() < give_up:
        time.sleep(0.1)
        looks.append(ui.extents(node))
        if looks[-1] == looks[-2]:
            break
    return looks[-1]


def keyboard_checks(checks, ui, window, build):
    if not checks.check(bool(desktop_session.wait_for(ui.popover_active, timeout=10)),
                        "the popover has the keyboard focus"):
        return
    frame = window_frame(window)
    accent = theme_accent()
    checks.check(accent is not None, f"the theme's accent colour is read from GTK (rgb{accent})")
    steps = []
    seen = set()
    for step in range(150):
        subprocess.run(["xdotool", "key", "Tab"], check=False)
        time.sleep(0.1)
        node = desktop_session.wait_for(lambda: focused(ui), timeout=3)
        if node is None:
            checks.check(False, f"Tab {step + 1}: some control has the focus")
            return
        key = path_of(node)
        name, role = node.name, node.getRoleName()
        if key in seen:
            break
        seen.add(key)
        box = settled_extents(ui, node)
        holders = [ui.extents(pane) for pane in scroll_panes(ui, node)]
        shown = inside(box, frame) and all(inside(box, holder) for holder in holders)
        shot = os.path.join(build, f"desktop-dashboard-focus-{step + 1}.png")
        ring = focus_ring(shot, (box[0] - frame[0], box[1] - frame[1], box[2], box[3])) \
            if shown and screenshot(window, shot) else (None, 0.0)
        steps.append((name, role, box, shown, ring))
        if not shown:
            checks.check(False, f"Tab {step + 1}: {role} {name!r} at {box} lies inside the popover {frame} "
                                f"and its scroll areas {holders}")
    else:
        checks.check(False, "Tab comes round to the first control again within 150 steps")
    for name, role, box, shown, (ring, share) in steps:
        print(f"  {'on screen ' if shown else 'OFF SCREEN'} {role} {name!r} {box}, its outer 2 px "
              f"{share:.0%} rgb{ring}")
    names = [step[0] for step in steps]
    checks.check(len(steps) >= 20 and {PRESET, "Quit Corvane", "Display & USB"} <= set(names),
                 f"Tab visits the header, the tabs and the dashboard's controls down to the presets and below "
                 f"({len(steps)} controls)")
    checks.check(all(step[3] for step in steps),
                 f"at each of the {len(steps)} steps the focused control is fully on screen")
    ringed = [step for step in steps if step[3]]
    faint = [f"{role} {name!r} ({share:.0%} rgb{ring})" for name, role, _, _, (ring, share) in ringed
             if not (near(ring, accent) and share >= 0.9)]
    checks.check(len(ringed) >= 20 and "slider" in {step[1] for step in ringed} and not faint,
                 f"each of the {len(ringed)} focused controls, the slider included, has a solid ring of the "
                 f"theme's accent in its outer 2 px (not: {faint})")


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    desktop_session.accessibility_bus_checks(checks, bus)
    checks.check(not any(os.listdir(path) for path in HIDDEN if os.path.isdir(path)),
                 f"no radio, no firmware profile and no battery are seen here ({', '.join(HIDDEN)} empty or absent)")
    background = desktop_session.start_desktop(bus)
    agent = None
    try:
        agent = desktop_session.Agent(corvane, env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=NO_SYSTEM_BUS))
        ui = desktop_session.open_popover(checks, bus, agent)
        if ui is not None:
            window = desktop_session.wait_for(lambda: desktop_session.popover_window(agent.pid))
            time.sleep(0.5)
            contrast_checks(checks, ui, window, build, "Total System Draw")
            message_checks(checks, ui, window, build)
            keyboard_checks(checks, ui, window, build)
        agent.stop()
        agent = dark_theme_checks(checks, bus, corvane, build)
    finally:
        if agent is not None:
            agent.stop()
        desktop_session.stop_all(background)
    return checks.report()


def dark_theme_checks(checks, bus, corvane, build):
    """The same secondary labels in the theme's dark variant, where they are lightened instead; the agent."""
    agent = desktop_session.Agent(corvane, env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=NO_SYSTEM_BUS,
                                                    GTK_THEME="Adwaita:dark"))
    ui = desktop_session.open_popover(checks, bus, agent)
    if ui is None:
        return agent
    window = desktop_session.wait_for(lambda: desktop_session.popover_window(agent.pid))
    time.sleep(0.5)
    contrast_checks(checks, ui, window, build, "Total System Draw", "dark")
    view = look(ui, PRESET)
    if checks.check(view is not None, "dark theme: the presets' row is inside the page's scroll area"):
        scroll_to_presets(ui, view.page)
        time.sleep(0.5)
        contrast_checks(checks, ui, window, build, "1-Click System Tuning", "dark")
    return agent


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] != "--inner":
        in_private_namespaces()
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-dashboard-"))
