#!/usr/bin/python3
"""The Debian package, built the way a user builds it and checked the way Debian checks packages.

Usage:
  package_test.py build SOURCE_FOLDER WORK_FOLDER
      Configures SOURCE_FOLDER for /usr in WORK_FOLDER/package (hardening flags from
      dpkg-buildflags), builds, runs `cpack -G DEB`, and checks the package: its name and version,
      dependencies found by dpkg-shlibdeps, no lintian error, and exactly the files `cmake --install`
      installs.
  package_test.py install WORK_FOLDER
      As root, on this machine: `apt-get install ./corvane_*.deb` from WORK_FOLDER/package, runs
      the installed commands, the manual page, the menu entry, the metadata and the completion
      from where they were installed, then `apt-get remove --purge` and checks that nothing of the
      package is left. Exits 77 (skipped), saying why, when not root.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from desktop_session import Checks  # noqa: E402

SKIP = 77


def run(command, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    return subprocess.run(command, **kwargs)


def must(command, **kwargs):
    result = run(command, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited {result.returncode}:\n{result.stdout}\n{result.stderr}")
    return result


def package_folder(work):
    return os.path.join(work, "package")


def the_package(work):
    found = glob.glob(os.path.join(package_folder(work), "corvane_*.deb"))
    if len(found) != 1:
        raise RuntimeError(f"expected one corvane_*.deb in {package_folder(work)}, found {found}")
    return found[0]


def deb_paths(deb):
    """Every path in the package's data, without the leading '.', directories ending in '/'."""
    listing = must(["dpkg-deb", "--fsys-tarfile", deb], text=False).stdout
    names = must(["tar", "-t"], input=listing, text=False).stdout.decode().split("\n")
    return [name[1:] for name in names if name.startswith("./") and name != "./"]


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError("no CMAKE_PROJECT_VERSION in the cache")


def build(source, work):
    checks = Checks()
    folder = package_folder(work)
    shutil.rmtree(folder, ignore_errors=True)
    flags = {}
    env = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")
    for name in ("CPPFLAGS", "CXXFLAGS", "LDFLAGS"):
        flags[name] = must(["dpkg-buildflags", "--get", name], env=env).stdout.strip()
    env["CXXFLAGS"] = flags["CPPFLAGS"] + " " + flags["CXXFLAGS"]
    env["LDFLAGS"] = flags["LDFLAGS"]
    must(["cmake", "-S", source, "-B", folder, "-G", "Ninja", "-DCMAKE_INSTALL_PREFIX=/usr",
          "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCORVANE_BUILD_TESTS=OFF", "-DCORVANE_BUILD_BENCH=OFF"], env=env)
    must(["cmake", "--build", folder], env=env)
    packed = run(["cpack", "-G", "DEB"], cwd=folder)
    if not checks.check(packed.returncode == 0, "cpack -G DEB builds the package"):
        print(packed.stdout, packed.stderr)
        return checks.report()

    deb = the_package(work)
    version = project_version(folder)
    checks.check(os.path.basename(deb) == f"corvane_{version}_amd64.deb", f"named corvane_{version}_amd64.deb: {deb}")
    fields = {name: must(["dpkg-deb", "-f", deb, name]).stdout.strip()
              for name in ("Package", "Version", "Architecture", "Depends", "Maintainer")}
    checks.check(fields["Version"] == version, f"Version {fields['Version']} is the project's {version}")
    depends = [entry.split()[0] for entry in fields["Depends"].split(", ") if entry]
    checks.check(must(["dpkg-deb", "-f", deb, "Recommends"]).stdout.strip() == "pkexec", "it recommends pkexec")
    for library in ("libc6", "libstdc++6", "libglib2.0-0", "libgtk-3-0"):
        checks.check(library in depends, f"dpkg-shlibdeps put {library} in Depends: {fields['Depends']}")

    lint = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", deb])
    report = [line for line in lint.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    checks.check(lint.returncode == 0 and not any(line.startswith("E: ") for line in report),
                 "lintian reports no error" + "".join("\n        " + line for line in report))

    # Exactly what `cmake --install` installs, the platform's helper and policy included when present.
    with tempfile.TemporaryDirectory(prefix="corvane-install-") as staging:
        must(["cmake", "--install", folder], env=dict(os.environ, DESTDIR=staging))
        installed = set()
        for root, dirs, files in os.walk(staging):
            for name in dirs + files:
                path = os.path.join(root, name)
                relative = "/" + os.path.relpath(path, staging)
                installed.add(relative + "/" if os.path.isdir(path) and not os.path.islink(path) else relative)
    packed_paths = set(deb_paths(deb))
    checks.check(packed_paths == installed,
                 f"the package holds what cmake --install installs ({len(installed)} paths); "
                 f"missing {sorted(installed - packed_paths)}, extra {sorted(packed_paths - installed)}")
    for path in ("/usr/bin/corvane", "/usr/bin/Corvane", "/usr/share/applications/com.corvane.app.desktop",
                 "/usr/share/metainfo/com.corvane.app.metainfo.xml", "/usr/share/man/man1/corvane.1.gz",
                 "/usr/share/bash-completion/completions/corvane", "/usr/share/icons/hicolor/scalable/apps/com.corvane.app.svg",
                 "/usr/share/doc/corvane/copyright", "/usr/share/man/man8/corvane-helper.8.gz"):
        checks.check(path in packed_paths, f"the package holds {path}")
    checks.check(any(p.endswith("/corvane/libcorvane-agent.so") for p in packed_paths), "the package holds the agent module")
    size = os.path.getsize(deb)
    installed_size = must(["dpkg-deb", "-f", deb, "Installed-Size"]).stdout.strip()
    print(f"package {os.path.basename(deb)}: {size} bytes, Installed-Size {installed_size} KiB")
    print(f"Depends: {fields['Depends']}")
    return checks.report()


def existing(paths):
    return {path for path in paths if os.path.lexists(path.rstrip("/") or "/")}


def install(work):
    if os.geteuid() != 0:
        print("SKIP: installing a package into this machine needs root")
        return SKIP
    checks = Checks()
    deb = the_package(work)
    if run(["dpkg-query", "-W", "-f", "${Status}", "corvane"]).stdout.startswith("install ok"):
        print("corvane is already installed on this machine; not touching it")
        return 1
    paths = deb_paths(deb)
    before = existing(paths)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    added = run(["apt-get", "install", "-y", "-q", "--no-install-recommends", os.path.abspath(deb)], env=env)
    if not checks.check(added.returncode == 0, "apt-get install ./corvane_*.deb"):
        print(added.stdout[-3000:], added.stderr[-3000:])
        return checks.report()
    try:
        installed_checks(checks, deb, paths)
    finally:
        removed = run(["apt-get", "remove", "--purge", "-y", "-q", "corvane"], env=env)
        checks.check(removed.returncode == 0, "apt-get remove --purge corvane")
    checks.check(not run(["dpkg-query", "-W", "-f", "${Status}", "corvane"]).stdout.startswith("install"),
                 "dpkg no longer knows the package")
    left = sorted(existing(paths) - before)
    checks.check(not left, f"nothing of the package is left behind ({len(paths)} paths checked): {left}")
    return checks.report()


def installed_checks(checks, deb, paths):
    checks.check(all(os.path.lexists(p.rstrip("/")) for p in paths), "every file of the package is on disk")
    # A clean environment, as a new shell would have it: the installed program is found on PATH.
    env = {"PATH": "/usr/bin:/bin", "HOME": tempfile.mkdtemp(prefix="corvane-home-"), "LANG": "C.UTF-8"}
    for name in ("corvane", "Corvane"):
        helped = run([name, "help"], env=env)
        checks.check(helped.returncode == 0 and helped.stdout.splitlines()[1:2] == ["Usage:"]
                     and len(helped.stdout.splitlines()) == 14,
                     f"{shutil.which(name, path=env['PATH'])} help prints the fourteen usage lines")
    status = run(["corvane", "status"], env=env, timeout=120)
    lines = status.stdout.splitlines()
    checks.check(status.returncode == 0 and lines[:1] == ["=== CORVANE KERNEL TELEMETRY ==="]
                 and lines[-1:] == ["=" * 39] and len([l for l in lines if re.match(r"^\[\d\] ", l)]) == 8,
                 f"the installed corvane status prints the eight-section report ({len(lines)} lines)")
    version = must(["dpkg-deb", "-f", deb, "Version"]).stdout.strip()
    said = run(["corvane", "version"], env=env)
    checks.check(said.returncode == 0 and said.stdout == f"Corvane {version}\n",
                 f"corvane version names the package's version {version}: {said.stdout!r}")
    where = run(["man", "-w", "corvane"], env=env)
    checks.check(where.stdout.strip() == "/usr/share/man/man1/corvane.1.gz", f"man -w corvane: {where.stdout.strip()}")
    page = run(["man", "corvane"], env=dict(env, MANPAGER="cat", MANWIDTH="80"))
    checks.check(page.returncode == 0 and "corvane status --json" in page.stdout, "man corvane shows the page")
    checks.check(run(["desktop-file-validate", "/usr/share/applications/com.corvane.app.desktop"]).returncode == 0,
                 "the installed menu entry passes desktop-file-validate")
    checks.check(run(["appstreamcli", "validate", "--no-net",
                      "/usr/share/metainfo/com.corvane.app.metainfo.xml"]).returncode == 0,
                 "the installed metadata passes appstreamcli validate")
    # bash-completion finds the file by the command's name when the command is first completed.
    completed = run(["bash", "-c", 'source /usr/share/bash-completion/bash_completion\n'
                     'for name in corvane Corvane; do _completion_loader $name\n'
                     'COMP_WORDS=($name pr); COMP_CWORD=1; COMP_LINE="$name pr"; COMP_POINT=${#COMP_LINE}\n'
                     '$(complete -p $name | sed -E "s/.* -F ([^ ]+) .*/\\1/") $name pr $name\n'
                     'echo "$name: ${COMPREPLY[*]}"; done'], env=env)
    checks.check(completed.stdout == "corvane: preset\nCorvane: preset\n",
                 f"the installed completion completes 'corvane pr' and 'Corvane pr' to preset: {completed.stdout!r}")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "build":
        return build(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == "install":
        return install(os.path.abspath(sys.argv[2]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
