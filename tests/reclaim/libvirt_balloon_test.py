#!/usr/bin/python3
"""corvane reclaim-vms against libvirt: a libvirtd this test starts, with a domain that has a memory
balloon, in a pid namespace of its own so that nothing else on the host is seen. The domain's memory
is reclaimed and given back through libvirt.

Usage: libvirt_balloon_test.py CORVANE AS_USER_HELPER GUEST_DIR [--system]   (tests/guest's prepared folder)
By default libvirtd runs as an ordinary user (the session connection). With --system it runs as root
(the system connection, qemu:///system) in a mount namespace of its own as well, where its folders
under /run and /var, its configuration and the user it expects are the test's own, so nothing of it
reaches the host.
Exit 77 when libvirtd, QEMU, the guest files or a private namespace are missing, or not run as root."""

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


def reclaim_and_give_back(virsh, corvane, env, qemu_pid, failures):
    """reclaim-vms inflates the domain's balloon and --give-back empties it; each line says what libvirt's
    own figures show moved."""
    def balloon_kib():
        stats = virsh("dommemstat", "corvane-balloon").stdout
        match = re.search(r"^actual (\d+)$", stats, re.M)
        return int(match.group(1)) if match else None

    print(f"libvirt domain corvane-balloon, QEMU pid {qemu_pid}, balloon {balloon_kib()} KiB")
    for extra, pattern in [((), r"Inflated virtio-balloon to reclaim (\d+) MB without reboot!"),
                           (("--give-back",), r"Deflated virtio-balloon: gave (\d+) MB back to VM (.*)\.")]:
        before = balloon_kib()
        run = run_reclaim([*corvane, "reclaim-vms", *extra], env=env)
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


def wait_for_guest(console):
    try:
        wait_for(lambda: os.path.exists(console) and "guest: ready" in open(console, errors="replace").read(), 120,
                 "the guest to touch its memory", every=0.2)
    except AssertionError:
        print(open(console, errors="replace").read()[-2000:] if os.path.exists(console) else "no console")
        raise


def write_job(job):
    # The guest's init reads what to do from its job folder (tests/guest/init): the balloon driver,
    # memory touched then freed, no host root.
    os.makedirs(job)
    with open(os.path.join(job, "config"), "w") as config:
        config.write("GUEST_MODULES=balloon\nGUEST_ROOT=none\nGUEST_TOUCH_MIB=384\nGUEST_RADIOS=0\n")


# What the system daemon reads and expects, made private to this mount namespace: it resolves its
# QEMU user before reading qemu.conf, so that user must exist; QEMU then runs as root here.
QEMU_CONF = """user = "root"
group = "root"
swtpm_user = "root"
swtpm_group = "root"
dynamic_ownership = 0
remember_owner = 0
security_driver = "none"
cgroup_controllers = [ ]
namespaces = [ ]
stdio_handler = "file"
"""


def private_system_folders(work):
    if not os.path.isdir("/etc/libvirt"):
        raise AssertionError("no /etc/libvirt to put the test's configuration over")
    for folder in ["/run", "/var/lib", "/var/cache", "/var/log"]:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", folder], check=True)
    etc = os.path.join(work, "etc-libvirt")
    shutil.copytree("/etc/libvirt", etc, symlinks=True)
    with open(os.path.join(etc, "qemu.conf"), "w") as conf:
        conf.write(QEMU_CONF)
    accounts = {}
    for name in ["passwd", "group"]:
        accounts[name] = os.path.join(work, name)
        shutil.copy(f"/etc/{name}", accounts[name])
    with open(accounts["passwd"], "a") as passwd:
        passwd.write("libvirt-qemu:x:64055:64055::/var/lib/libvirt:/usr/sbin/nologin\n")
    with open(accounts["group"], "a") as group:
        group.write("libvirt-qemu:x:64055:\n")
        if not any(line.startswith("kvm:") for line in open("/etc/group")):
            group.write("kvm:x:64056:\n")
    for source, target in [(accounts["passwd"], "/etc/passwd"), (accounts["group"], "/etc/group"), (etc, "/etc/libvirt")]:
        subprocess.run(["mount", "--bind", source, target], check=True)


def system_main(corvane, guest_dir):
    failures = []
    work = tempfile.mkdtemp(prefix="corvane-libvirt-system-")
    os.chmod(work, 0o755)
    private_system_folders(work)
    guest_dir = os.path.abspath(guest_dir)
    kernel, initrd = os.path.join(guest_dir, "vmlinuz"), os.path.join(guest_dir, "initramfs.cpio")
    console = os.path.join(work, "console.log")
    job = os.path.join(work, "job")
    write_job(job)
    env = {"HOME": work, "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"}

    def virsh(*args, timeout=120):
        return subprocess.run(["/usr/bin/virsh", "-c", "qemu:///system", *args], env=env, capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL)

    log = os.path.join(work, "libvirtd.log")
    daemon = subprocess.Popen([shutil.which("libvirtd", path="/usr/sbin:/usr/bin")], env=env,
                              stdout=open(log, "w"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    qemu_pid = None
    try:
        wait_for(lambda: daemon.poll() is not None or os.path.exists("/run/libvirt/libvirt-sock"), 30,
                 "libvirtd's system socket", every=0.2)
        if daemon.poll() is not None:
            raise AssertionError("libvirtd exited: " + open(log).read()[-2000:])
        xml = os.path.join(work, "domain.xml")
        with open(xml, "w") as out:
            out.write(DOMAIN.format(kernel=kernel, initrd=initrd, console=console, job=job))
        print("libvirtd (system) is up; creating the domain", flush=True)
        created = virsh("create", xml, timeout=60)
        if created.returncode != 0:
            raise AssertionError("virsh create: " + created.stderr.strip())
        wait_for_guest(console)
        qemu_pid = int(open("/run/libvirt/qemu/corvane-balloon.pid").read().strip())
        reclaim_and_give_back(virsh, [corvane], env, qemu_pid, failures)
    except Exception as error:
        print("ERROR:", repr(error), flush=True)
        print(open(log).read()[-3000:])
        failures.append(repr(error))
    finally:
        if qemu_pid:
            os.kill(qemu_pid, signal.SIGKILL)
        stop_daemon(daemon)
        # What was mounted goes with this mount namespace; the folder with the copies is the host's.
        shutil.rmtree(work, ignore_errors=True)
    return report(failures)


def main():
    system = sys.argv[4:] == ["--system"]
    if len(sys.argv) != 4 and not system:
        print(__doc__)
        return 2
    corvane, as_user, guest_dir = sys.argv[1:4]
    kernel = os.path.join(guest_dir, "vmlinuz")
    initrd = os.path.join(guest_dir, "initramfs.cpio")
    if not shutil.which("libvirtd", path="/usr/sbin:/usr/bin") or not os.path.exists("/usr/bin/virsh"):
        skip("libvirtd or virsh is not installed")
    if not os.path.exists("/usr/bin/qemu-system-x86_64"):
        skip("QEMU is not installed")
    if not (os.path.exists(kernel) and os.path.exists(initrd)):
        skip("no guest kernel in " + guest_dir)
    if os.geteuid() != 0:
        skip("the test starts libvirtd as root or as another user, which needs root")
    in_private_namespace(sys.argv, mounts=system)
    if system:
        # This process is the namespace's init: libvirtd's daemonized QEMU processes end up its
        # children, and a zombie left unreaped would never let libvirtd see them gone.
        test = os.fork()
        if test == 0:
            os._exit(system_main(corvane, guest_dir))
        while True:
            reaped, status = os.wait()
            if reaped == test:
                return os.waitstatus_to_exitcode(status)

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
    job = os.path.join(home, "job")
    write_job(job)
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
        wait_for_guest(console)
        pidfile = os.path.join(runtime, "libvirt/qemu/run/corvane-balloon.pid")
        qemu_pid = int(open(pidfile).read().strip())

        reclaim_and_give_back(lambda *args: as_nobody("/usr/bin/virsh", "-c", "qemu:///session", *args),
                              [as_user, str(USER), corvane], env, qemu_pid, failures)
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
