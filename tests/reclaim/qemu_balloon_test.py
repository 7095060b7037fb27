#!/usr/bin/python3
"""corvane reclaim-vms against real QEMU machines that this test starts, in a pid namespace of its
own so that no other machine on the host is ever seen or touched:

- a guest with the balloon driver, that touched its memory first: its balloon inflates, QEMU's
  resident memory falls, and giving back deflates it again;
- a guest without the driver (firmware only): nothing moves, the failure says so;
- a machine without a balloon device, on a relative QMP path: its failure text;
- a machine whose QMP monitor already serves a client: Corvane does not hang, it says why.

Usage: qemu_balloon_test.py CORVANE GUEST_RUNNER GUEST_DIR   (tests/guest/guest.py and its prepared folder)
Exit 77 when QEMU or a private pid namespace is not available here."""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
from reclaim_support import MiB, in_private_namespace, machine_lines, report, run_reclaim, skip, wait_for  # noqa: E402


class Qmp:
    """The test's own QMP client, to check what Corvane did."""

    def __init__(self, path, timeout=10):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.file = self.sock.makefile("rw")
        self.greeting = json.loads(self.file.readline())

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.file.write(json.dumps(message) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "event" not in reply:
                return reply

    def close(self):
        self.file.close()
        self.sock.close()


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


class Machines:
    def __init__(self, workdir):
        self.workdir = workdir
        self.children = []

    def start(self, arguments, cwd=None, log=None):
        out = open(log, "w") if log else subprocess.DEVNULL
        child = subprocess.Popen(["qemu-system-x86_64", "-nodefaults", "-display", "none"] + arguments,
                                 cwd=cwd or self.workdir, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
        self.children.append(child)
        return child

    def stop_all(self):
        for child in self.children:
            child.kill()
        for child in self.children:
            child.wait()


def reclaim_lines(corvane, *extra):
    run = run_reclaim([corvane, "reclaim-vms", *extra])
    assert run.returncode == 0, "reclaim-vms failed"
    return machine_lines(run.stdout)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    corvane, runner, guest_dir = sys.argv[1:]
    if not shutil_which("qemu-system-x86_64"):
        skip("qemu-system-x86_64 is not installed")
    have_guest = os.path.exists(os.path.join(guest_dir, "vmlinuz"))
    if not have_guest and os.environ.get("CORVANE_GUEST_REQUIRED") == "1":
        print("FAIL: no prepared guest in", guest_dir)
        return 1
    in_private_namespace(sys.argv)

    failures = []
    workdir = tempfile.mkdtemp(prefix="corvane-qmp-")
    machines = Machines(workdir)
    holder = None
    try:
        # The guest boots under software emulation while the others start.
        guest = guest_runner = None
        if have_guest:
            # The runner keeps QEMU until its stdin closes; QEMU's QMP path is relative to its job folder.
            guest_runner = subprocess.Popen([sys.executable, runner, "start", "--dir", guest_dir, "--scenario",
                                             "balloon", "--no-host-root"], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True)

        no_device = machines.start(["-machine", "none", "-qmp", "unix:relative.sock,server=on,wait=off"])
        no_driver = machines.start(["-machine", "pc,accel=tcg", "-m", "256", "-device", "virtio-balloon-pci",
                                    "-chardev", f"socket,id=qmp0,path={workdir}/firmware.sock,server=on,wait=off",
                                    "-mon", "chardev=qmp0,mode=control"])
        busy = machines.start(["-machine", "none", "-qmp", f"unix:{workdir}/busy.sock,server=on,wait=off"])
        for name in ["relative.sock", "firmware.sock", "busy.sock"]:
            wait_for(lambda: os.path.exists(os.path.join(workdir, name)), 20, name, every=0.05)
        holder = Qmp(os.path.join(workdir, "busy.sock"))
        holder.command("qmp_capabilities")

        rss_before = None
        if guest_runner:
            started = json.loads(guest_runner.stdout.readline() or "{}")
            if "pid" not in started:
                raise AssertionError("the guest runner did not start a balloon guest")
            guest = FakeChild(started["pid"])
            guest_socket = started["qmp"]
            rss_before = resident_mb(guest.pid)

        lines = reclaim_lines(corvane)

        def expect(child, pattern, what):
            name, message = lines.get(child.pid, ("", "<no line>"))
            if not re.fullmatch(pattern.replace("NAME", re.escape(name)), message):
                failures.append(f"{what}: {message!r} does not match {pattern!r}")
            return re.fullmatch(pattern.replace("NAME", re.escape(name)), message)

        expect(no_device, r"Failed to reclaim RAM from VM NAME: the machine has no balloon device\.",
               "machine without a balloon device")
        expect(no_driver, r"Failed to reclaim RAM from VM NAME: the guest did not inflate its balloon "
                          r"\(is its virtio_balloon driver loaded\?\)\.", "guest without the balloon driver")
        # Depending on QEMU's listen queue the connection waits unanswered or is refused at once.
        expect(busy, r"Failed to reclaim RAM from VM NAME: its QMP socket .*busy\.sock (did not greet "
                     r"\(another client may hold it\) within 2 s|is busy with another client)\.",
               "monitor serving another client")
        # The client that held the monitor still has it.
        if holder.command("query-status").get("return", {}).get("status") is None:
            failures.append("the first QMP client lost its monitor")
        firmware = Qmp(os.path.join(workdir, "firmware.sock"))
        firmware.command("qmp_capabilities")
        if firmware.command("query-balloon")["return"]["actual"] != 256 * MiB:
            failures.append("the firmware-only machine's balloon moved")
        firmware.close()

        if guest:
            match = expect(guest, r"Inflated virtio-balloon to reclaim (\d+) MB without reboot!", "balloon guest")
            qmp = Qmp(guest_socket)
            qmp.command("qmp_capabilities")
            actual = qmp.command("query-balloon")["return"]["actual"] / MiB
            rss_after = resident_mb(guest.pid)
            print(f"balloon guest: actual {actual:.0f} MiB of 512, QEMU resident {rss_before:.0f} -> {rss_after:.0f} MB")
            if match:
                given = int(match.group(1))
                if abs((512 - actual) - given) > 1:
                    failures.append(f"the message says {given} MB but the balloon took {512 - actual:.0f} MiB")
                if given < 128:
                    failures.append(f"only {given} MB reclaimed from a guest with most of its 512 MiB free")
                if rss_before - rss_after < given / 2:
                    failures.append(f"QEMU's resident memory fell by {rss_before - rss_after:.0f} MB only")
            qmp.close()

            back = reclaim_lines(corvane, "--give-back")
            name, message = back.get(guest.pid, ("", "<no line>"))
            qmp = Qmp(guest_socket)
            qmp.command("qmp_capabilities")
            restored = qmp.command("query-balloon")["return"]["actual"] / MiB
            qmp.close()
            print(f"after giving back: actual {restored:.0f} MiB")
            back_match = re.fullmatch(r"Deflated virtio-balloon: gave (\d+) MB back to VM (.*)\.", message)
            if not back_match or back_match.group(2) != name:
                failures.append(f"give back: {message!r}")
            elif abs(int(back_match.group(1)) - (restored - actual)) > 1:
                failures.append(f"give back says {back_match.group(1)} MB; the balloon gave {restored - actual:.0f} MiB")
            if restored != 512:
                failures.append(f"the guest has {restored:.0f} MiB after giving back, not 512")
        else:
            print("SKIPPED PART: no prepared guest in", guest_dir, "- the balloon guest was not run")
    finally:
        if holder:
            holder.close()
        machines.stop_all()
        if guest_runner:
            guest_runner.stdin.close()
            guest_runner.wait(timeout=60)

    return report(failures)


class FakeChild:
    """The guest's QEMU: the runner's child, which the runner stops."""

    def __init__(self, pid):
        self.pid = pid


def shutil_which(name):
    from shutil import which
    return which(name)


if __name__ == "__main__":
    sys.exit(main())
