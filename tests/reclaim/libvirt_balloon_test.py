#!/usr/bin/python3
"""corvane reclaim-vms against libvirt: a libvirtd this test starts as an ordinary user (the session
connection), with a domain that has a memory balloon, in a pid namespace of its own so that nothing
else on the host is seen. The domain's memory is reclaimed and given back through libvirt.

Usage: libvirt_balloon_test.py CORVANE AS_USER_HELPER GUEST_DIR   (tests/guest's prepared folder)
Exit 77 when libvirtd, QEMU, the guest files or a private pid namespace are missing, or not run as root."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
from reclaim_support import in_private_namespace, report, run_reclaim, skip, stop_daemon, wait_for  # noqa: E402

USER = 65534  # nobody: an ordinary user with no rights of its own


DOMAIN = """<domain type='qemu'>
  <name>corvane-balloon</name>
  <memory unit='MiB'>512</memory>
  <currentMemory unit='MiB'>512</currentMemory>
  <vcpu>1</vcpu>
  <os><type arch='x86_64' machine='pc'>hvm</type>
    <kernel>{kernel}</kernel><initrd>{initrd}</initrd>
    <cmdline>console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init 8250.nr_uarts=1 mitigations=off</cmdline></os>
  <devices>
    <emulator>/usr/bin/qemu-system-x86_64</emulator>
    <filesystem type='mount' accessmode='squash'><source dir='{job}'/><target dir='job'/></filesystem>
    <serial type='file'><source path='{console}'/></serial>
    <memballoon model='virtio'/>
  </devices>
</domain>
"""


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    corvane, as_user, guest_dir = sys.argv[1:]
    kernel = os.path.join(guest_dir, "vmlinuz")
    initrd = os.path.join(guest_dir, "initramfs.cpio")
    if not shutil.which("libvirtd", path="/usr/sbin:/usr/bin") or not os.path.exists("/usr/bin/virsh"):
        skip("libvirtd or virsh is not installed")
    if not os.path.exists("/usr/bin/qemu-system-x86_64"):
        skip("QEMU is not installed")
    if not (os.path.exists(kernel) and os.path.exists(initrd)):
        skip("no guest kernel in " + guest_dir)
    if os.geteuid() != 0:
        skip("the test starts libvirtd as another user, which needs root")
    in_private_namespace(sys.argv)

    failures = []
    home = tempfile.mkdtemp(prefix="corvane-libvirt-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime)
    # What the user runs must be within the user's reach: the build folder may sit in a private one.
    reachable = os.path.join(home, "corvane")
    shutil.copy2(corvane, reachable)
    corvane = reachable
    # The user's own copies: QEMU runs as that user.
    shutil.copy(kernel, os.path.join(home, "vmlinuz"))
    shutil.copy(initrd, os.path.join(home, "initrd.gz"))
    console = os.path.join(home, "console.log")
    # The guest's init reads what to do from its job folder (tests/guest/init): the balloon driver,
    # memory touched then freed, no host root.
    job = os.path.join(home, "job")
    os.makedirs(job)
    with open(os.path.join(job, "config"), "w") as config:
        config.write("GUEST_MODULES=balloon\nGUEST_ROOT=none\nGUEST_TOUCH_MIB=384\nGUEST_RADIOS=0\n")
    for top, folders, files in os.walk(home):
        for name in [top] + [os.path.join(top, f) for f in folders + files]:
            os.chown(name, USER, USER)
    os.chmod(runtime, 0o700)
    env = {"HOME": home, "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"), "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"}

    def as_nobody(*command, timeout=120):
        return subprocess.run([as_user, str(USER), *command], env=env, capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def wait(predicate, seconds, what):
        wait_for(predicate, seconds, what, every=0.2)

    daemon = subprocess.Popen([as_user, str(USER), shutil.which("libvirtd", path="/usr/sbin:/usr/bin")],
                              env=env, stdout=open(os.path.join(home, "libvirtd.log"), "w"),
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    qemu_pid = None
    try:
        wait(lambda: daemon.poll() is not None or os.path.exists(os.path.join(runtime, "libvirt/libvirt-sock")),
                 30, "libvirtd's session socket")
        if daemon.poll() is not None:
            raise AssertionError("libvirtd exited: " + open(os.path.join(home, "libvirtd.log")).read()[-2000:])
        xml = os.path.join(home, "domain.xml")
        with open(xml, "w") as out:
            out.write(DOMAIN.format(kernel=os.path.join(home, "vmlinuz"), initrd=os.path.join(home, "initrd.gz"),
                                    console=console, job=job))
        print("libvirtd is up; creating the domain", flush=True)
        created = as_nobody("/usr/bin/virsh", "-c", "qemu:///session", "create", xml, timeout=60)
        if created.returncode != 0:
            raise AssertionError("virsh create: " + created.stderr.strip())
        try:
            wait(lambda: os.path.exists(console) and "guest: ready" in open(console, errors="replace").read(), 120,
                     "the guest to touch its memory")
        except AssertionError:
            print(open(console, errors="replace").read()[-2000:] if os.path.exists(console) else "no console")
            raise
        pidfile = os.path.join(runtime, "libvirt/qemu/run/corvane-balloon.pid")
        qemu_pid = int(open(pidfile).read().strip())

        def balloon_kib():
            stats = as_nobody("/usr/bin/virsh", "-c", "qemu:///session", "dommemstat", "corvane-balloon").stdout
            match = re.search(r"^actual (\d+)$", stats, re.M)
            return int(match.group(1)) if match else None

        print(f"libvirt domain corvane-balloon, QEMU pid {qemu_pid}, balloon {balloon_kib()} KiB")
        for extra, pattern in [((), r"Inflated virtio-balloon to reclaim (\d+) MB without reboot!"),
                               (("--give-back",), r"Deflated virtio-balloon: gave (\d+) MB back to VM (.*)\.")]:
            before = balloon_kib()
            run = run_reclaim([as_user, str(USER), corvane, "reclaim-vms", *extra], env=env)
            after = balloon_kib()
            print(f"balloon actual {before} KiB -> {after} KiB")
            lines = [l for l in run.stdout.splitlines() if f" PID {qemu_pid}]: " in l]
            match = re.fullmatch(pattern, lines[0].split("]: ", 1)[1]) if len(lines) == 1 else None
            if not match:
                failures.append(f"reclaim-vms {' '.join(extra)}: no line matching {pattern!r}")
                continue
            said = int(match.group(1))
            if abs(abs(after - before) / 1024 - said) > 1:
                failures.append(f"the line says {said} MB; libvirt's balloon moved {abs(after - before) / 1024:.0f} MiB")
            if said < 128:
                failures.append(f"only {said} MB moved")
        if balloon_kib() != 512 * 1024:
            failures.append("the domain does not have its 512 MiB back")
    except Exception as error:
        print("ERROR:", repr(error), flush=True)
        print(open(os.path.join(home, "libvirtd.log")).read()[-3000:])
        failures.append(repr(error))
    finally:
        # The machine is the test's own, in its own pid namespace: ended directly, then its daemon.
        if qemu_pid:
            os.kill(qemu_pid, signal.SIGKILL)
        stop_daemon(daemon)
        shutil.rmtree(home, ignore_errors=True)

    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
