#!/usr/bin/python3
"""What a flood of activations costs the menu-bar agent on a throwaway desktop (Xvfb, a private bus,
xfwm4, xfce4-panel's tray), each figure beside a peer measured in the same run. Prints one
"name value" line per figure.

Usage: flood_bench.py CORVANE_EXECUTABLE [ROUNDS]

  get_idle_ms          a property Get on the agent before any burst (median of 20): the peer
  get_after_round_*    the same Get sent right behind a round of 1,000 asynchronous Activate
                       calls: the first round, the last, the largest
  get_after_burst_ms   the same Get right behind one burst of 2,000
  get_watcher_after_burst_ms  a Get on the panel's watcher at the same moment, the bus's own
                       delay (the peer for the one above)
  burst_ratio          get_after_burst_ms / get_idle_ms
  rss_before_mb        agent resident memory after one opening and closing, before any burst
  rss_after_rounds_mb  after ROUNDS rounds of 1,000 (default 10); rss_round_max_mb the largest seen
  rss_after_burst_mb   after the burst of 2,000 as well; rss_growth_mb that less rss_before_mb
  rss_peer_panel_mb    xfce4-panel's resident memory at the end
  closed_after_rounds  1 when the popover is closed after the rounds (each an even count)
Exits 77 when Xvfb cannot start.
"""

import os
import statistics
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop_session  # noqa: E402

ITEM_X, ITEM_Y = 900, 28
ITEM_INTERFACE = "org.kde.StatusNotifierItem"


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def timed_get(bus, name, path, interface, prop):
    """Seconds until a property Get on `name` answers (up to two minutes)."""
    from gi.repository import Gio, GLib
    started = time.monotonic()
    bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (interface, prop)),
                  None, Gio.DBusCallFlags.NONE, 120000, None)
    return time.monotonic() - started


def send_burst(bus, item, count):
    """Sends `count` Activate calls without waiting; returns a function that waits for every reply."""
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
        bus.call(item, "/StatusNotifierItem", ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (ITEM_X, ITEM_Y)),
                 None, Gio.DBusCallFlags.NONE, 120000, None, done)
    bus.flush_sync(None)

    def wait():
        give_up = time.monotonic() + 120
        while pending[0] > 0 and time.monotonic() < give_up:
            context.iteration(False)
            time.sleep(0.001)

    return wait


def item_get(bus, item):
    return timed_get(bus, item, "/StatusNotifierItem", ITEM_INTERFACE, "XAyatanaLabel")


def settle(bus, item):
    """Waits until the agent has answered everything sent so far, then a second more."""
    item_get(bus, item)
    time.sleep(1.0)


def inner(corvane, rounds):
    from gi.repository import Gio
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    background = desktop_session.start_desktop(bus)
    figures = {}
    agent = None
    try:
        agent = desktop_session.Agent(corvane)
        if not agent.wait_active():
            raise RuntimeError("the agent did not become active")
        item = f"org.kde.StatusNotifierItem-{agent.pid}-1"
        desktop_session.wait_for(lambda: item in desktop_session.registered_items(bus))
        time.sleep(2.0)
        # One opening and closing, so the popover's widgets exist before the figures start.
        desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
        desktop_session.wait_for(lambda: desktop_session.x_windows(agent.pid))
        time.sleep(0.5)
        desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
        desktop_session.wait_for(lambda: not desktop_session.x_windows(agent.pid))
        settle(bus, item)

        figures["get_idle_ms"] = statistics.median(item_get(bus, item) for _ in range(20)) * 1000
        figures["rss_before_mb"] = rss_mb(agent.pid)

        round_gets, round_rss = [], []
        for _ in range(rounds):
            wait = send_burst(bus, item, 1000)
            round_gets.append(item_get(bus, item) * 1000)
            wait()
            settle(bus, item)
            round_rss.append(rss_mb(agent.pid))
        figures["get_after_round_first_ms"] = round_gets[0]
        figures["get_after_round_last_ms"] = round_gets[-1]
        figures["get_after_round_max_ms"] = max(round_gets)
        figures["rss_after_rounds_mb"] = round_rss[-1]
        figures["rss_round_max_mb"] = max(round_rss)
        figures["closed_after_rounds"] = 0.0 if desktop_session.x_windows(agent.pid) else 1.0

        wait = send_burst(bus, item, 2000)
        # The watcher first: it shows what the bus itself adds at this moment.
        figures["get_watcher_after_burst_ms"] = timed_get(
            bus, desktop_session.WATCHER, "/StatusNotifierWatcher", desktop_session.WATCHER,
            "RegisteredStatusNotifierItems") * 1000
        figures["get_after_burst_ms"] = item_get(bus, item) * 1000
        wait()
        settle(bus, item)
        figures["rss_after_burst_mb"] = rss_mb(agent.pid)
        figures["rss_growth_mb"] = figures["rss_after_burst_mb"] - figures["rss_before_mb"]
        figures["burst_ratio"] = figures["get_after_burst_ms"] / max(figures["get_idle_ms"], 0.001)
        figures["rss_peer_panel_mb"] = rss_mb(background[-1].pid)
    finally:
        if agent is not None:
            agent.stop()
        desktop_session.stop_all(background)
    for name, value in figures.items():
        print(f"{name} {value:.4f}", flush=True)
    return 0


def outer(corvane, rounds):
    # Only the figures on standard output: what the desktop's programs print is dropped.
    return desktop_session.run_on_private_desktop(__file__, [corvane, rounds], "corvane-flood-", quiet=True)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--inner":
        sys.exit(inner(sys.argv[2], int(sys.argv[3])))
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        sys.exit(2)
    sys.exit(outer(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) == 3 else 10))
