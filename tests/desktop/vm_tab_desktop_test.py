#!/usr/bin/python3
"""The VM tab on a real desktop (Xvfb, a private session bus, xfwm4, xfce4-panel's tray, AT-SPI) with a
running QEMU guest that has a virtio balloon and a QMP socket (tests/guest's balloon guest).

Usage: vm_tab_desktop_test.py CORVANE_EXECUTABLE BUILD_FOLDER
(the guest comes from BUILD_FOLDER/guest, prepared by tests/guest/prepare.sh)

The whole test runs in a pid namespace of its own, so the agent sees this test's guest and no other
machine on the host. The tab lists the guest with its pid; "Reclaim RAM Live" inflates its balloon
(the status line says how much, and QMP's own answer agrees); the row then shows the guest's memory and
its balloon, and "Give Memory Back" deflates it to the guest's full size again. Saves a screenshot as
BUILD_FOLDER/desktop-vm-tab.png. Exits 77 (skipped) when Xvfb, QEMU, a prepared guest or a private
pid namespace is missing.
"""

import json
import os
import re
import socket
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktop_session  # noqa: E402

MiB = 1 << 20
RUNNER = os.path.join(HERE, "..", "guest", "guest.py")


def skip(why):
    print("SKIP:", why)
    sys.exit(desktop_session.SKIP)


def in_private_namespace():
    if os.environ.get("CORVANE_VMTAB_PIDNS") == "1":
        return
    unshare = "/usr/bin/unshare"
    probe = subprocess.run([unshare, "--pid", "--fork", "--kill-child", "--mount-proc", "true"],
                           capture_output=True) if os.path.exists(unshare) else None
    if probe is None or probe.returncode != 0:
        skip("no private pid namespace here" + (": " + probe.stderr.decode().strip() if probe else ""))
    env = dict(os.environ, CORVANE_VMTAB_PIDNS="1")
    os.execve(unshare, [unshare, "--pid", "--fork", "--kill-child", "--mount-proc",
                        sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)


def balloon_mib(path):
    with socket.socket(socket.AF_UNIX) as sock:
        sock.settimeout(10)
        sock.connect(path)
        stream = sock.makefile("rw")
        json.loads(stream.readline())
        replies = []
        for command in ["qmp_capabilities", "query-balloon"]:
            stream.write(json.dumps({"execute": command}) + "\n")
            stream.flush()
            while True:
                reply = json.loads(stream.readline())
                if "event" not in reply:
                    replies.append(reply)
                    break
        return replies[-1]["return"]["actual"] / MiB


def start_guest(build):
    guest_dir = os.path.join(build, "guest")
    runner = subprocess.Popen([sys.executable, RUNNER, "start", "--dir", guest_dir, "--scenario", "balloon",
                               "--no-host-root"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    started = json.loads(runner.stdout.readline() or "{}")
    if "pid" not in started:
        runner.stdin.close()
        runner.wait()
        return None, None
    return runner, started


def names_matching(ui, pattern):
    return [name for name in ui.showing_names() if re.fullmatch(pattern, name)]


def press_starting(ui, label):
    """A button whose accessible name is label (or starts with it: a name may add its machine)."""
    for node in ui.nodes():
        if node.name and node.name.startswith(label) and node.getRoleName() in ("push button", "toggle button"):
            ui.press(node)
            return True
    return False


def inner(corvane, build):
    from gi.repository import Gio

    checks = desktop_session.Checks()
    runner, guest = start_guest(build)
    if runner is None:
        print("SKIP: no balloon guest could be started from", os.path.join(build, "guest"))
        return desktop_session.SKIP
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    background = desktop_session.start_desktop(bus)
    agent = None
    try:
        full = balloon_mib(guest["qmp"])
        agent = desktop_session.Agent(corvane)
        ui = desktop_session.open_popover(checks, bus, agent)
        if ui is None:
            return checks.report()
        tab = ui.wait_find("VM & Docker", timeout=10)
        if not checks.check(tab is not None, 'a tab "VM & Docker"'):
            return checks.report()
        ui.press(tab)
        pid_caption = rf".* • PID {guest['pid']}"
        if not checks.check(desktop_session.wait_for(lambda: names_matching(ui, pid_caption), timeout=20),
                            f"the tab lists the guest (QEMU pid {guest['pid']})"):
            print("showing:", sorted(ui.showing_names()))
            return checks.report()
        checks.check(press_starting(ui, "Reclaim RAM Live"), 'the row has "Reclaim RAM Live"')
        inflated = r"Inflated virtio-balloon to reclaim (\d+) MB without reboot!"
        said = desktop_session.wait_for(lambda: names_matching(ui, inflated), timeout=30)
        actual = balloon_mib(guest["qmp"])
        print(f"balloon: {full:.0f} MiB before, {actual:.0f} MiB after the reclaim; the status line: {said}")
        if checks.check(bool(said), "the status line says how much the balloon reclaimed"):
            given = int(re.fullmatch(inflated, said[0]).group(1))
            checks.check(abs((full - actual) - given) <= 1 and given >= 64,
                         f"the {given} MB it says is what QMP's balloon took ({full - actual:.0f} MiB)")
        row = rf"Guest (\d+) of {full:.0f} MB • balloon (\d+) MB"
        shown = desktop_session.wait_for(lambda: names_matching(ui, row), timeout=20)
        if checks.check(bool(shown), "the row shows the guest's memory and its balloon"):
            guest_mb, held = (int(g) for g in re.fullmatch(row, shown[0]).groups())
            checks.check(abs(guest_mb - actual) <= 1 and abs(held - (full - actual)) <= 1,
                         f'"{shown[0]}" agrees with QMP ({actual:.0f} of {full:.0f} MiB)')
        window = desktop_session.popover_window(agent.pid)
        if window:
            subprocess.run(["import", "-window", window, os.path.join(build, "desktop-vm-tab.png")], check=False)
        checks.check(press_starting(ui, "Give Memory Back"), 'the row offers "Give Memory Back"')
        deflated = r"Deflated virtio-balloon: gave (\d+) MB back to VM .*\."
        said = desktop_session.wait_for(lambda: names_matching(ui, deflated), timeout=30)
        restored = balloon_mib(guest["qmp"])
        print(f"balloon: {restored:.0f} MiB after giving back; the status line: {said}")
        checks.check(bool(said), "the status line says how much was given back")
        checks.check(restored == full, f"the guest has its {full:.0f} MiB again ({restored:.0f})")
        checks.check(desktop_session.wait_for(lambda: not names_matching(ui, r".*Give Memory Back.*"), timeout=20),
                     'with the balloon empty the row no longer offers "Give Memory Back"')
    finally:
        if agent is not None:
            agent.stop()
        desktop_session.stop_all(background)
        runner.stdin.close()
        runner.wait()
    return checks.report()


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] != "--inner":
        in_private_namespace()
    sys.exit(desktop_session.test_main(__file__, __doc__, inner, "corvane-vmtab-"))
