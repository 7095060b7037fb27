#!/usr/bin/python3
"""corvane reclaim-vms against a dockerd this test starts (no network set-up, its own socket, data
folder and cgroup parent) in a pid namespace of its own: a container that filled its page cache
has it trimmed, the line says how much, and the container still runs; nothing is deleted.

Usage: docker_trim_test.py CORVANE
Exit 77 when dockerd or a private pid namespace is not available, or not run as root."""

import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
from reclaim_support import MiB, in_private_namespace, report, run_reclaim, skip, stop_daemon, wait_for  # noqa: E402


def memory_hierarchy():
    if os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
        return "/sys/fs/cgroup", "file"
    return "/sys/fs/cgroup/memory", "total_cache"


def container_memory_group(pid, hierarchy):
    """The memory cgroup folder of a process: its memory line on version 1, else its unified one."""
    lines = open(f"/proc/{pid}/cgroup").read().splitlines()
    for line in lines:
        number, controllers, path = line.split(":", 2)
        if "memory" in controllers.split(",") or (number == "0" and hierarchy == "/sys/fs/cgroup"):
            return hierarchy + path
    raise AssertionError("no memory cgroup for pid " + str(pid))


def page_cache_mb(group, key):
    with open(os.path.join(group, "memory.stat")) as stat:
        for line in stat:
            name, value = line.split()
            if name == key:
                return int(value) / MiB
    raise AssertionError("no " + key + " in " + group)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    corvane = sys.argv[1]
    dockerd, docker = shutil.which("dockerd"), "/usr/bin/docker"
    if not dockerd or not os.path.exists(docker):
        skip("dockerd is not installed")
    if os.geteuid() != 0:
        skip("dockerd needs root")
    in_private_namespace(sys.argv)

    failures = []
    work = tempfile.mkdtemp(prefix="corvane-docker-", dir="/var/tmp")
    sock = os.path.join(work, "docker.sock")
    parent = "corvane-test-" + secrets.token_hex(4)
    hierarchy, cache_key = memory_hierarchy()
    daemon = subprocess.Popen([dockerd, "--iptables=false", "--ip6tables=false", "--bridge=none", "--ip-masq=false",
                               "--host", "unix://" + sock, "--data-root", os.path.join(work, "data"),
                               "--exec-root", os.path.join(work, "exec"), "--pidfile", os.path.join(work, "pid"),
                               "--storage-driver", "vfs", "--cgroup-parent", parent, "--log-level", "warn"],
                              stdout=open(os.path.join(work, "dockerd.log"), "w"), stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL)

    def cli(*arguments, check=True):
        run = subprocess.run([docker, "-H", "unix://" + sock, *arguments], capture_output=True, text=True,
                             timeout=120, stdin=subprocess.DEVNULL)
        if check and run.returncode != 0:
            raise AssertionError(f"docker {' '.join(arguments)}: {run.stderr.strip()}")
        return run.stdout.strip()

    try:
        try:
            wait_for(lambda: daemon.poll() is not None or subprocess.run(
                [docker, "-H", "unix://" + sock, "version", "--format", "{{.Server.Version}}"],
                capture_output=True).returncode == 0, 60, "dockerd")
            if daemon.poll() is not None:
                raise AssertionError("dockerd exited")
        except AssertionError:
            print(open(os.path.join(work, "dockerd.log")).read()[-3000:])
            raise
        # No registry is reachable: the image is a busybox tree of our own.
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "bin"))
        shutil.copy("/bin/busybox", os.path.join(tree, "bin", "busybox"))
        for applet in ["sh", "dd", "cat", "sleep", "touch", "test"]:
            os.symlink("busybox", os.path.join(tree, "bin", applet))
        subprocess.run(["tar", "-C", tree, "-cf", os.path.join(work, "tree.tar"), "."], check=True)
        cli("import", os.path.join(work, "tree.tar"), "corvane-busybox:test")
        container = cli("run", "-d", "--network", "none", "corvane-busybox:test", "/bin/sh", "-c",
                        "dd if=/dev/zero of=/cache bs=1M count=160 2>/dev/null && cat /cache > /dev/null"
                        " && touch /filled && sleep 600")
        wait_for(lambda: subprocess.run([docker, "-H", "unix://" + sock, "exec", container, "test", "-e", "/filled"],
                                        capture_output=True).returncode == 0, 60, "the container to fill its cache")
        group = container_memory_group(int(cli("inspect", "-f", "{{.State.Pid}}", container)), hierarchy)
        if not group.rstrip("/").endswith(parent + "/" + container):
            raise AssertionError(f"the container's memory group {group} is not under {parent}")
        before = page_cache_mb(group, cache_key)

        run = run_reclaim([corvane, "reclaim-vms"])
        after = page_cache_mb(group, cache_key)
        print(f"container page cache {before:.0f} MB -> {after:.0f} MB")
        line = f"VM [dockerd PID {daemon.pid}]: Trimmed the page cache of 1 container, freeing "
        ours = [l for l in run.stdout.splitlines() if l.startswith(line)]
        if len(ours) != 1:
            failures.append(f"no line beginning {line!r}")
        else:
            said = int(ours[0][len(line):].split()[0])
            if said < 100:
                failures.append(f"only {said} MB freed of a container that cached 160 MB")
            if abs((before - after) - said) > 2:
                failures.append(f"the line says {said} MB; the group's cache fell by {before - after:.0f} MB")
        if before - after < 100:
            failures.append(f"the container's page cache fell by {before - after:.0f} MB only")
        state = json.loads(cli("inspect", container))[0]["State"]
        if not state.get("Running"):
            failures.append("the container no longer runs")
        if cli("ps", "-aq") != container[:12]:
            failures.append("the containers changed: " + cli("ps", "-a"))
        if "corvane-busybox" not in cli("images"):
            failures.append("the image is gone")
        cli("rm", "-f", container)
    finally:
        stop_daemon(daemon)
        # dockerd leaves the cgroup parent it was given in every hierarchy: remove ours, deepest first.
        for top, folders, _ in os.walk("/sys/fs/cgroup"):
            if os.path.basename(top) == parent:
                subprocess.run(["find", top, "-depth", "-type", "d", "-exec", "rmdir", "{}", ";"])
                folders.clear()
            elif top.count("/") > 7:
                folders.clear()
        subprocess.run(["rm", "-rf", work])

    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
