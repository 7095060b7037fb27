#!/usr/bin/python3
"""A flood of activations on a real desktop: Xvfb, a private session bus, xfwm4, xfce4-panel's tray,
AT-SPI.

Usage: flood_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER

Sends bursts of 2,000 and 2,001 asynchronous Activate calls and checks that the agent comes out of
each as the same clicks one by one would leave it (closed after an even count, open after an odd
one, and a single click still toggles it), that a burst is taken as a few toggles rather than one
opening per pair of activations (the popover's window is mapped fewer times than a tenth of the
activations, counted from the X server), and that its resident memory afterwards is within 5 MB
of what it was before (not judged when a sanitizer's allocator runs in the agent). How long the agent takes is a benchmark's business
(bench/flood_bench.py), not this test's.
Exits 77 (skipped) only when Xvfb cannot start.
"""

import ctypes
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session  # noqa: E402

ITEM_X, ITEM_Y = 900, 28
BURST = 2000
MEMORY_SLACK_MB = 5.0
MAP_NOTIFY = 19
STRUCTURE_NOTIFY_MASK = 1 << 17


class MapCounter:
    """Counts MapNotify events of one X window, on a connection of its own."""

    def __init__(self, window):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.x.XSelectInput(self.display, int(window), STRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.display, 0)
        self.maps = 0

    def take(self):
        """The maps since the last call."""
        self.x.XSync(self.display, 0)
        event = (ctypes.c_long * 24)()  # an XEvent is 24 longs
        while self.x.XPending(self.display) > 0:
            self.x.XNextEvent(self.display, event)
            if ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == MAP_NOTIFY:
                self.maps += 1
        maps, self.maps = self.maps, 0
        return maps

    def close(self):
        self.x.XCloseDisplay(self.display)


def sanitizer_runtime(pid):
    """The sanitizer runtime loaded into pid (its allocator keeps freed memory, so resident memory says
    nothing about ours there), or None."""
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            for runtime in ("libasan", "libtsan", "libmsan", "liblsan"):
                if runtime in line:
                    return runtime
    return None


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


# Room for an agent that is slow to answer: this test does not time it.
CALL_TIMEOUT_MS = 120000


def burst(bus, item, count):
    """Sends count Activate calls without waiting between them; returns once every one is answered."""
    from gi.repository import Gio, GLib
    context = GLib.MainContext.default()
    pending = [count]

    def done(connection, result):
        try:
            connection.call_finish(result)
        except GLib.Error:
            pass
        pending[0] -= 1

    for _ in range(count):
        bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                 GLib.Variant("(ii)", (ITEM_X, ITEM_Y)), None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None, done)
    while pending[0] > 0:
        context.iteration(True)


def settle(bus, item):
    """True once the agent has acted on every activation sent so far: it answers calls in order, and
    an answered Get is followed by the pass that applies the activations before it, which a second
    Get waits for."""
    from gi.repository import Gio, GLib
    for _ in range(2):
        try:
            bus.call_sync(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Status")), None,
                          Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        except GLib.Error:
            return False
    return True


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    background = desktop_session.start_desktop(bus)
    agent = desktop_session.Agent(corvane)
    counter = None
    try:
        if not checks.check(agent.wait_active(), 'agent prints "[Corvane] Menu bar agent active."'):
            return checks.report()
        item = f"org.kde.StatusNotifierItem-{agent.pid}-1"
        checks.check(desktop_session.wait_for(lambda: item in desktop_session.registered_items(bus)),
                     f"{item} registers with the tray")
        ui = desktop_session.AgentAccessibility(agent.pid)

        # One opening builds the popover's window; it is kept, hidden, between openings.
        desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
        if not checks.check(desktop_session.wait_for(ui.popover_showing), "Activate opens the popover"):
            return checks.report()
        window = desktop_session.wait_for(lambda: desktop_session.popover_window(agent.pid))
        desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
        checks.check(desktop_session.wait_for(lambda: not ui.popover_showing()), "a second Activate closes it")
        if not checks.check(window is not None, f"the popover's X window is found ({window})"):
            return checks.report()
        counter = MapCounter(window)
        # A small burst first, so what a burst allocates once (buffers, caches) is in the baseline.
        burst(bus, item, 100)
        settle(bus, item)
        desktop_session.wait_for(lambda: not ui.popover_showing())
        counter.take()
        before = rss_mb(agent.pid)
        sanitizer = sanitizer_runtime(agent.pid)
        if sanitizer:
            print(f"note  the agent runs with {sanitizer}: its resident memory is not judged here")

        for count, shown in ((BURST, False), (BURST + 1, True)):
            burst(bus, item, count)
            checks.check(settle(bus, item), f"the agent answers after a burst of {count} activations")
            if shown:
                ok = desktop_session.wait_for(ui.popover_showing)
            else:
                ok = desktop_session.wait_for(lambda: not ui.popover_showing())
            checks.check(bool(ok), f"after a burst of {count} activations the popover is "
                                   f"{'open' if shown else 'closed'}, as {count} clicks leave it")
            maps = counter.take()
            checks.check(maps < count // 10, f"the burst of {count} mapped the popover {maps} times "
                                             f"(fewer than {count // 10})")
            after = rss_mb(agent.pid)
            if not sanitizer:
                checks.check(after - before <= MEMORY_SLACK_MB,
                             f"after the burst of {count} the agent's resident memory is {after:.1f} MB, within "
                             f"{MEMORY_SLACK_MB:.0f} MB of the {before:.1f} MB before the bursts")

        # Single clicks still act one by one.
        desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
        checks.check(desktop_session.wait_for(lambda: not ui.popover_showing()), "one more Activate closes it")
        desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
        opened = desktop_session.wait_for(lambda: ui.popover_showing() and "Corvane" in ui.showing_names())
        checks.check(bool(opened), "and the next one opens it whole")
        checks.check(agent.process.poll() is None, "the agent is still running")
        # Under the sanitizers a leak or a fault found on the way out shows in the exit status.
        agent.process.terminate()
        status = agent.wait_exit()
        checks.check(status == 0, f"SIGTERM then ends it with status 0 (got {status})")
    finally:
        if counter is not None:
            counter.close()
        agent.stop()
        desktop_session.stop_all(background)
    return checks.report()


if __name__ == "__main__":
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-flood-"))
