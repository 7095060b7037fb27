#!/usr/bin/python3
"""Costs of the menu-bar agent on a throwaway desktop (Xvfb, a private bus, xfwm4, xfce4-panel's
tray), each beside a peer measured in the same run. Prints one "name value" line per figure.

Usage: agent_bench.py CORVANE_EXECUTABLE [WINDOW_SECONDS]

  cpu_closed     agent CPU (% of one core) over the window with the popover closed,
                 beside `top -b -d 1` (a 1 Hz sampler) over the same window
  rss            agent resident memory after that window, beside xfce4-panel's
  start          start to "[Corvane] Menu bar agent active.", beside `corvane status`
  activate       Activate to the popover's first frame on screen, later openings (the first
                 one of this agent is left out), with 1,000 extra sleeping processes, beside
                 one `ps -e -o pid,rss,comm` with the same processes (and, for reference, the
                 same without the extra processes)
  activate_first the first opening of a fresh agent, once it is idle after start-up, Activate
                 to the first frame: with the 1,000 extra processes and without them, one
                 fresh agent per run
  cpu_scan       agent CPU with the popover closed and the 1,000 extra processes, over a
                 window holding several of its 10 s process scans (at least 30 s), beside top;
                 scan_agent_ms is the CPU time of one scan: the window's run time beyond what
                 its seconds without a scan take, per scan seen (from the agent's schedstat,
                 read ten times a second), beside the CPU time of one `ps -e -o pid,rss,comm`
                 (scan_peer_ps_ms); scans_seen counts them, cpu_closed's window likewise
                 (scan_agent_no_extra_ms)
  cpu_open       agent CPU with the popover open on the dashboard, beside top again
  cpu_threads    agent CPU with the popover open on the threads tab showing 25 process rows
                 (25 children holding 16 MiB each make sure there are 25), with the 1,000
                 extra processes: re-rendered every second, its process list renewed every
                 2 s; beside top again; threads_rows is the number of rows shown
Exits 77 when Xvfb cannot start.
"""

import ctypes
import os
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop_session  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
ITEM_X, ITEM_Y = 900, 28


def cpu_seconds(pid):
    fields = desktop_session.stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run_time_ns(pid):
    """Time on a CPU of all of pid's threads, in nanoseconds (schedstat: exact, where stat counts ticks)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:  # a thread that ended meanwhile
            pass
    return total


def cpu_beside_top(agent_pid, window, samples=None):
    """Agent and `top -b -d 1` CPU, in % of one core, over the same window. With `samples` (a list),
    the agent's run time is appended to it ten times a second, as (seconds since start, ns)."""
    top = subprocess.Popen(["top", "-b", "-d", "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # past top's start-up
    agent_before, top_before = cpu_seconds(agent_pid), cpu_seconds(top.pid)
    started = time.monotonic()
    if samples is None:
        time.sleep(window)
    else:
        while time.monotonic() - started < window:
            samples.append((time.monotonic() - started, run_time_ns(agent_pid)))
            time.sleep(0.1)
    elapsed = time.monotonic() - started
    agent_after, top_after = cpu_seconds(agent_pid), cpu_seconds(top.pid)
    top.terminate()
    top.wait()
    return ((agent_after - agent_before) / elapsed * 100, (top_after - top_before) / elapsed * 100)


def scan_cost(samples):
    """(ms of CPU per process scan, scans seen) from run-time samples. Each whole second's run time:
    the seconds well above the median hold a scan (the 1 s tick is in every second; a scan that
    straddles two seconds counts once), and what the window took beyond its median second, spread
    over those scans, is one scan's cost."""
    import bisect
    times = [t for t, _ in samples]
    per_second = []
    for second in range(int(times[-1]) if times else 0):
        start, end = bisect.bisect_left(times, second), bisect.bisect_left(times, second + 1)
        if end >= len(samples):
            break
        per_second.append((samples[end][1] - samples[start][1]) / 1e6)
    if not per_second:
        return 0.0, 0
    usual = statistics.median(per_second)
    spread = statistics.median(abs(x - usual) for x in per_second)
    high = [x > usual + max(5 * spread, 1.0) for x in per_second]
    scans = sum(1 for i, h in enumerate(high) if h and (i == 0 or not high[i - 1]))
    if scans == 0:
        return 0.0, 0
    return (sum(per_second) - usual * len(per_second)) / scans, scans


def cpu_time_of(command, runs):
    """Median CPU time (user + system, ms) of running command to the end."""
    times = []
    for _ in range(runs):
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)
        child.returncode = 0
        times.append((usage.ru_utime + usage.ru_stime) * 1000)
    return statistics.median(times)


def wall_time(command):
    started = time.monotonic()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.monotonic() - started


class Screen:
    """Reads single pixels of the root window, where Xvfb keeps what is on screen."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        self.root = self.x.XDefaultRootWindow(self.display)

    def pixel(self, x, y):
        image = self.x.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        value = self.x.XGetPixel(image, 0, 0)
        self.x.XDestroyImage(image)
        return value


def activate_to_frame(bus, item, pid, screen, runs):
    """Times from sending Activate to the popover's pixels on screen, `runs` times, after an untimed
    first opening that finds a pixel of the popover; returns the times and (probe, shown, hidden)."""
    desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
    window = desktop_session.wait_for(lambda: desktop_session.popover_window(pid))
    if not window:
        raise RuntimeError("the popover did not open")
    time.sleep(1.0)
    geometry = desktop_session.x_window_geometry(window)
    probe = (geometry["X"] + geometry["WIDTH"] // 2, geometry["Y"] + 8)
    shown = screen.pixel(*probe)
    desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
    desktop_session.wait_for(lambda: not desktop_session.x_windows(pid))
    time.sleep(0.5)
    hidden = screen.pixel(*probe)
    if shown == hidden:
        raise RuntimeError("the popover's pixel does not differ from what is under it")
    times = [timed_opening(bus, item, screen, (probe, shown, hidden)) for _ in range(runs)]
    return times, (probe, shown, hidden)


def timed_opening(bus, item, screen, calibration):
    """Activate to the probe's pixel as an open popover shows it, in seconds; then closes it again."""
    from gi.repository import Gio, GLib
    probe, shown, hidden = calibration
    started = time.monotonic()
    bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
             GLib.Variant("(ii)", (ITEM_X, ITEM_Y)), None, Gio.DBusCallFlags.NONE, 5000, None, None)
    bus.flush_sync(None)
    while screen.pixel(*probe) != shown:
        if time.monotonic() - started > 10:
            raise RuntimeError("the popover did not appear")
        # A spinning poll would hold one of the cores that the agent, Xvfb and the window
        # manager share while they put the window up; 1 ms is the resolution given up.
        time.sleep(0.001)
    elapsed = time.monotonic() - started
    time.sleep(0.3)
    desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
    while screen.pixel(*probe) != hidden:
        time.sleep(0.005)
    time.sleep(0.3)
    return elapsed


def first_openings(corvane, bus, screen, calibration, runs):
    """The first opening of `runs` fresh agents, each idle after start-up, in seconds. The popover
    opens at the same place with the same top row as the calibrating agent's."""
    times = []
    for _ in range(runs):
        fresh = desktop_session.Agent(corvane)
        try:
            if not fresh.wait_active():
                raise RuntimeError("a fresh agent did not become active")
            item = f"org.kde.StatusNotifierItem-{fresh.pid}-1"
            if not desktop_session.wait_for(lambda: item in desktop_session.registered_items(bus)):
                raise RuntimeError("a fresh agent's item did not register")
            time.sleep(2.0)  # start-up done, the popover built while idle
            times.append(timed_opening(bus, item, screen, calibration))
        finally:
            fresh.stop()
    return times


def start_holders(touch_memory, count):
    """count children holding 16 MiB each, above the process list's 10 MB threshold."""
    holders = [subprocess.Popen([touch_memory, "16"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
               for _ in range(count)]
    for holder in holders:
        holder.stdout.readline()  # "ready"
    return holders


def open_threads_tab(pid):
    """Presses the threads tab's button through AT-SPI; returns the number of process rows shown."""
    ui = desktop_session.AgentAccessibility(pid)
    button = ui.wait_find(name="Threads", role="page tab")
    if button is None:
        raise RuntimeError("the popover has no Threads tab button")
    ui.press(button)
    pins = ("Pin to E-Cores (Darwin BG QoS)", "Unpin from E-Cores")

    def rows():
        return sum(1 for node in ui.nodes() if node.name in pins)

    desktop_session.wait_for(lambda: rows() >= 25, timeout=20)
    return rows()


def end_all(processes):
    for process in processes:
        process.terminate()
    for process in processes:
        process.wait()


def inner(corvane, window):
    from gi.repository import Gio
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    background = desktop_session.start_desktop(bus)
    figures = {}
    sleepers = []
    agent = None
    try:
        # Start-up, five times each, medians.
        starts = []
        for _ in range(5):
            run = desktop_session.Agent(corvane)
            if not run.wait_active():
                raise RuntimeError("the agent did not become active")
            starts.append(run.active_at - run.started)
            run.stop()
        figures["start_agent_ms"] = statistics.median(starts) * 1000
        figures["start_peer_status_ms"] = statistics.median(wall_time([corvane, "status"]) for _ in range(5)) * 1000

        agent = desktop_session.Agent(corvane)
        agent.wait_active()
        item = f"org.kde.StatusNotifierItem-{agent.pid}-1"
        desktop_session.wait_for(lambda: item in desktop_session.registered_items(bus))
        time.sleep(2.0)

        samples = []
        figures["cpu_closed_agent_pct"], figures["cpu_closed_peer_top_pct"] = cpu_beside_top(agent.pid, window,
                                                                                             samples)
        figures["scan_agent_no_extra_ms"], figures["scans_seen_no_extra"] = scan_cost(samples)
        figures["rss_agent_mb"] = rss_mb(agent.pid)
        # Our own session's panel (start_desktop returns it last), not one another session runs.
        figures["rss_peer_panel_mb"] = rss_mb(background[-1].pid)

        screen = Screen()
        # Without the extra processes first: what opening costs beside the process scan.
        frames, calibration = activate_to_frame(bus, item, agent.pid, screen, 5)
        figures["activate_agent_no_extra_ms"] = statistics.median(frames) * 1000
        sleepers = [subprocess.Popen(["sleep", "3600"]) for _ in range(1000)]
        frames, calibration = activate_to_frame(bus, item, agent.pid, screen, 10)
        figures["activate_agent_ms"] = statistics.median(frames) * 1000
        figures["activate_agent_max_ms"] = max(frames) * 1000
        figures["activate_peer_ps_ms"] = statistics.median(
            wall_time(["ps", "-e", "-o", "pid,rss,comm"]) for _ in range(10)) * 1000

        # The 10 s process scans with the popover closed, over the 1,000 extra processes.
        samples = []
        figures["cpu_scan_agent_pct"], figures["cpu_scan_peer_top_pct"] = cpu_beside_top(
            agent.pid, max(window, 30), samples)
        figures["scan_agent_ms"], figures["scans_seen"] = scan_cost(samples)
        figures["scan_peer_ps_ms"] = cpu_time_of(["ps", "-e", "-o", "pid,rss,comm"], 10)

        desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
        desktop_session.wait_for(lambda: desktop_session.x_windows(agent.pid))
        time.sleep(1.0)
        figures["cpu_open_agent_pct"], figures["cpu_open_peer_top_pct"] = cpu_beside_top(agent.pid, max(window / 2, 5))

        # The process list is renewed when the popover opens: close it, start the holders, open it again.
        desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
        desktop_session.wait_for(lambda: not desktop_session.x_windows(agent.pid))
        holders = start_holders(os.path.join(os.path.dirname(corvane), "test-helpers", "touch_memory"), 25)
        try:
            time.sleep(0.5)
            desktop_session.activate(bus, item, ITEM_X, ITEM_Y)
            desktop_session.wait_for(lambda: desktop_session.x_windows(agent.pid))
            figures["threads_rows"] = open_threads_tab(agent.pid)
            time.sleep(2.0)  # past the switch and the first refreshes
            figures["cpu_threads_agent_pct"], figures["cpu_threads_peer_top_pct"] = cpu_beside_top(
                agent.pid, max(window / 2, 5))
        finally:
            for holder in holders:
                holder.stdin.close()
            for holder in holders:
                holder.wait()

        # First openings: one agent per session, so the measured one goes first.
        agent.stop()
        agent = None
        firsts = first_openings(corvane, bus, screen, calibration, 5)
        figures["activate_first_agent_ms"] = statistics.median(firsts) * 1000
        figures["activate_first_agent_max_ms"] = max(firsts) * 1000
        end_all(sleepers)
        sleepers = []
        firsts = first_openings(corvane, bus, screen, calibration, 3)
        figures["activate_first_agent_no_extra_ms"] = statistics.median(firsts) * 1000
    finally:
        end_all(sleepers)
        if agent is not None:
            agent.stop()
        desktop_session.stop_all(background)
    for name, value in figures.items():
        print(f"{name} {value:.4f}", flush=True)
    return 0


def outer(corvane, window):
    # Only the figures on standard output: what the desktop's programs print is dropped.
    return desktop_session.run_on_private_desktop(__file__, [corvane, window], "corvane-bench-", quiet=True)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--inner":
        sys.exit(inner(sys.argv[2], float(sys.argv[3])))
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        sys.exit(2)
    sys.exit(outer(os.path.abspath(sys.argv[1]), float(sys.argv[2]) if len(sys.argv) == 3 else 60.0))
