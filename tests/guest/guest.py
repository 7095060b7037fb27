#!/usr/bin/python3
"""Boots the test guest under QEMU's software emulation and runs a command in it, or keeps a guest
running in the background for a test on the host.

  guest.py run [options] -- COMMAND [ARGS...]
      Runs COMMAND as root in a chroot of the host's root (read-only, under a tmpfs overlay) inside
      the guest, with the same working folder. Prints its output; exits with its exit code.
  guest.py start [options]
      Boots a guest, waits until it is ready, prints one JSON line (pid, qmp, job, console) and
      stays until its standard input closes or it is sent SIGTERM or SIGINT; then it stops the guest.
      With --detach it returns after the line and leaves the guest running; stop it with
      guest.py stop JOB.
  guest.py stop JOB
      Stops a detached guest started with that job folder.

Exit codes of the runner itself: 77 when QEMU or the prepared files are missing (with the reason;
1 instead when CORVANE_GUEST_REQUIRED=1, as in CI), 124 on timeout, 125 when the guest died
without an exit code.
"""

import argparse
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QEMU = "qemu-system-x86_64"
SKIP = 77


def default_dir():
    if os.environ.get("CORVANE_GUEST_DIR"):
        return os.environ["CORVANE_GUEST_DIR"]
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "corvane-guest")


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="guest.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="action", required=True)

    def machine_options(p):
        p.add_argument("--dir", default=default_dir(),
                       help="folder made by prepare.sh (default: $CORVANE_GUEST_DIR or ~/.cache/corvane-guest)")
        p.add_argument("--prepare", action="store_true", help="run prepare.sh on --dir first")
        p.add_argument("--scenario", choices=["laptop", "balloon", "plain"], default="laptop",
                       help="laptop: the ACPI laptop and hwsim radios; balloon: a virtio balloon "
                            "machine with a QMP socket that touched its memory; plain: neither")
        p.add_argument("--radios", type=int, default=2, help="mac80211_hwsim radios (laptop; 0: none)")
        p.add_argument("--ethernet", choices=["e1000e", "none"], default=None,
                       help="an Ethernet device with wake-on-LAN and its driver (laptop default: e1000e)")
        p.add_argument("--memory", type=int, default=512, help="guest memory in MiB")
        p.add_argument("--smp", type=int, default=1)
        p.add_argument("--touch", type=int, default=None,
                       help="MiB the guest touches and frees before it is ready (balloon: 384)")
        p.add_argument("--no-balloon-driver", action="store_true",
                       help="balloon: the device is there, its driver is not loaded")
        p.add_argument("--no-balloon-device", action="store_true", help="balloon: no balloon device")
        p.add_argument("--qmp", default=None,
                       help="QMP socket path (relative: to the job folder, QEMU's working folder); "
                            "balloon default: JOB/qmp.sock")
        p.add_argument("--qmp-form", choices=["qmp", "chardev"], default="qmp",
                       help="qmp: -qmp unix:PATH; chardev: -chardev socket + -mon mode=control")
        p.add_argument("--no-host-root", action="store_true",
                       help="the guest stays in its initramfs (no 9p root); the command runs there")
        p.add_argument("--qemu-arg", action="append", default=[], metavar="ARG",
                       help="extra QEMU argument (repeat for each word)")
        p.add_argument("--timeout", type=float, default=300, help="seconds for the whole run or boot")
        p.add_argument("--keep", action="store_true", help="keep the job folder")

    run = sub.add_parser("run", help="run a command in a guest")
    machine_options(run)
    run.add_argument("--cwd", default=None,
                     help="working folder inside the guest (default: the caller's; / with --no-host-root)")
    run.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                     help="environment for the command")
    run.add_argument("command", nargs=argparse.REMAINDER)

    start = sub.add_parser("start", help="boot a guest in the background")
    machine_options(start)
    start.add_argument("--detach", action="store_true")

    stop = sub.add_parser("stop", help="stop a detached guest")
    stop.add_argument("job")
    args = parser.parse_args(argv)
    if hasattr(args, "dir"):
        args.dir = os.path.abspath(args.dir)
    if args.action == "run":
        if args.command and args.command[0] == "--":
            args.command = args.command[1:]
        if not args.command:
            parser.error("run needs a command after --")
        if args.cwd is None:
            args.cwd = "/" if args.no_host_root else os.getcwd()
    return args


def skip():
    sys.exit(1 if os.environ.get("CORVANE_GUEST_REQUIRED") == "1" else SKIP)


def prepared(args):
    if args.prepare:
        result = subprocess.run([os.path.join(HERE, "prepare.sh"), args.dir], stdout=subprocess.DEVNULL)
        if result.returncode != 0:
            sys.exit(result.returncode)
    if shutil.which(QEMU) is None:
        print(f"guest: {QEMU} is not installed (package qemu-system-x86); no guest to test in",
              file=sys.stderr)
        skip()
    for name in ("vmlinuz", "initramfs.cpio", "laptop.aml", "nic.aml"):
        if not os.path.isfile(os.path.join(args.dir, name)):
            print(f"guest: {args.dir}/{name} is missing: run tests/guest/prepare.sh {args.dir}",
                  file=sys.stderr)
            skip()


def write_config(job, args):
    groups = []
    touch = args.touch
    if args.scenario == "laptop":
        groups.append("laptop")
        if args.radios > 0:
            groups.append("radios")
    if ethernet(args) != "none":
        groups.append("ethernet")
    if args.scenario == "balloon":
        if not args.no_balloon_driver and not args.no_balloon_device:
            groups.append("balloon")
        if touch is None:
            touch = 384
    config = {
        "GUEST_MODULES": " ".join(groups),
        "GUEST_ROOT": "none" if args.no_host_root else "host",
        "GUEST_TOUCH_MIB": str(touch or 0),
        "GUEST_RADIOS": str(max(args.radios, 0)),
    }
    with open(os.path.join(job, "config"), "w") as f:
        for name, value in config.items():
            f.write(f"{name}={shlex.quote(value)}\n")


def ethernet(args):
    if args.ethernet is not None:
        return args.ethernet
    return "e1000e" if args.scenario == "laptop" else "none"


def qmp_path(job, args):
    path = args.qmp
    if path is None and args.scenario == "balloon":
        path = "qmp.sock"
    if path is None:
        return None, None
    return path, os.path.normpath(os.path.join(job, path))


def kernel_image(d):
    """The unpacked ELF where prepare.sh made one (booted through PVH: no emulated decompression)."""
    vmlinux = os.path.join(d, "vmlinux")
    return vmlinux if os.path.isfile(vmlinux) else os.path.join(d, "vmlinuz")


def qemu_command(job, args):
    d = args.dir
    append = ("console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init 8250.nr_uarts=1 "
              "i8042.noaux=1 mitigations=off tsc=reliable no_timer_check")
    cmd = [QEMU, "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
           "-machine", "pc,accel=tcg", "-cpu", "qemu64", "-m", str(args.memory), "-smp", str(args.smp),
           "-kernel", kernel_image(d), "-initrd", os.path.join(d, "initramfs.cpio"),
           "-append", append,
           "-serial", "file:" + os.path.join(job, "console.log"),
           "-virtfs", f"local,path={job},mount_tag=job,security_model=none,id=job"]
    if not args.no_host_root:
        cmd += ["-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,"
                "multidevs=remap,id=hostroot"]
    if args.scenario == "laptop":
        cmd += ["-acpitable", "file=" + os.path.join(d, "laptop.aml"),
                "-smbios", "type=1,manufacturer=LENOVO,product=ThinkPad Test,version=ThinkPad-Test"]
    if ethernet(args) != "none":
        # A NIC on a hub of its own: a wake source with no way out of the guest.
        # Slot 5: where nic.aml gives the card its wake GPE.
        cmd += ["-netdev", "hubport,id=net0,hubid=0",
                "-device", f"{ethernet(args)},netdev=net0,addr=05.0",
                "-acpitable", "file=" + os.path.join(d, "nic.aml")]
    if args.scenario == "balloon" and not args.no_balloon_device:
        cmd += ["-device", "virtio-balloon-pci,id=balloon0"]
    given, _ = qmp_path(job, args)
    if given is not None:
        if args.qmp_form == "qmp":
            cmd += ["-qmp", f"unix:{given},server=on,wait=off"]
        else:
            cmd += ["-chardev", f"socket,id=qmp0,path={given},server=on,wait=off",
                    "-mon", "chardev=qmp0,mode=control"]
    cmd += args.qemu_arg
    return cmd


def console_tail(job, lines=40):
    try:
        with open(os.path.join(job, "console.log"), errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def boot(args, job, detach=False):
    os.makedirs(job, exist_ok=True)
    write_config(job, args)
    cmd = qemu_command(job, args)
    with open(os.path.join(job, "qemu.cmdline"), "w") as f:
        f.write(shlex.join(cmd) + "\n")
    qemu_log = open(os.path.join(job, "qemu.log"), "w")
    return subprocess.Popen(cmd, cwd=job, stdin=subprocess.DEVNULL, stdout=qemu_log,
                            stderr=subprocess.STDOUT, start_new_session=detach)


def stop_qemu(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def report_death(job, what):
    print(f"guest: {what}", file=sys.stderr)
    tail = console_tail(job)
    if tail:
        print("guest: last lines of the console:\n" + tail, file=sys.stderr)
    try:
        with open(os.path.join(job, "qemu.log")) as f:
            text = f.read().strip()
        if text:
            print("guest: QEMU said:\n" + text, file=sys.stderr)
    except OSError:
        pass


def action_run(args):
    prepared(args)
    # Stopped from outside (a test harness's timeout), the guest goes too: the finally blocks run.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    job = tempfile.mkdtemp(prefix="corvane-guest-")
    try:
        exports = "".join(f"export {shlex.quote(e)}\n" for e in args.env)
        with open(os.path.join(job, "command"), "w") as f:
            f.write(f"{exports}cd {shlex.quote(args.cwd)} || exit 1\nexec {shlex.join(args.command)}\n")
        proc = boot(args, job)
        try:
            proc.wait(args.timeout)
        except subprocess.TimeoutExpired:
            stop_qemu(proc)
            print_output(job)
            report_death(job, f"timed out after {args.timeout:.0f} s")
            return 124
        finally:
            stop_qemu(proc)
        print_output(job)
        try:
            with open(os.path.join(job, "rc")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            report_death(job, f"the guest stopped without an exit code (QEMU exit {proc.returncode})")
            return 125
    finally:
        if args.keep:
            print(f"guest: job folder kept: {job}", file=sys.stderr)
        else:
            shutil.rmtree(job, ignore_errors=True)


def print_output(job):
    try:
        with open(os.path.join(job, "out"), "rb") as f:
            sys.stdout.buffer.write(f.read())
        sys.stdout.flush()
    except OSError:
        pass


def wait_ready(proc, job, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(os.path.join(job, "ready")):
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def action_start(args):
    prepared(args)
    job = tempfile.mkdtemp(prefix="corvane-guest-")
    proc = boot(args, job, detach=args.detach)
    if not wait_ready(proc, job, args.timeout):
        stop_qemu(proc)
        report_death(job, "the guest did not become ready")
        if not args.keep:
            shutil.rmtree(job, ignore_errors=True)
        return 125
    _, qmp = qmp_path(job, args)
    with open(os.path.join(job, "qemu.pid"), "w") as f:
        f.write(f"{proc.pid}\n")
    print(json.dumps({"pid": proc.pid, "qmp": qmp, "job": job,
                      "console": os.path.join(job, "console.log")}), flush=True)
    if args.detach:
        return 0

    stopping = []

    def on_signal(signum, _frame):
        stopping.append(signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        # Until the caller closes our input, asks us to stop, or the guest stops by itself.
        import selectors
        sel = selectors.DefaultSelector()
        sel.register(sys.stdin, selectors.EVENT_READ)
        while not stopping and proc.poll() is None:
            for _key, _ in sel.select(0.2):
                if not sys.stdin.buffer.read1(4096):
                    stopping.append("eof")
                    break
    except (ValueError, OSError):
        while not stopping and proc.poll() is None:
            time.sleep(0.2)
    finally:
        stop_qemu(proc)
        if not args.keep:
            shutil.rmtree(job, ignore_errors=True)
    return 0


def action_stop(args):
    job = os.path.abspath(args.job)
    try:
        with open(os.path.join(job, "qemu.pid")) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        print(f"guest: no guest recorded in {job}", file=sys.stderr)
        return 1
    # Only the QEMU this job started: its command line names the job folder.
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")
    except OSError:
        argv = []
    if any(job.encode() in a for a in argv):
        os.kill(pid, signal.SIGTERM)
        for _ in range(200):
            if not os.path.exists(f"/proc/{pid}"):
                break
            time.sleep(0.05)
    shutil.rmtree(job, ignore_errors=True)
    return 0


def main(argv):
    args = parse_args(argv)
    if args.action == "run":
        return action_run(args)
    if args.action == "start":
        return action_start(args)
    return action_stop(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
