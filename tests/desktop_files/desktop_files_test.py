#!/usr/bin/python3
"""The files a desktop reads: the menu entry, the software-centre metadata, the application icon and
the manual page, checked with the tools Debian checks them with.

Usage: desktop_files_test.py SOURCE_FOLDER BUILD_FOLDER
"""

import configparser
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks, completion_commands  # noqa: E402


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    return None


def desktop_entry_checks(checks, source):
    entry_file = os.path.join(source, "data", "com.corvane.app.desktop")
    validated = subprocess.run(["desktop-file-validate", entry_file], capture_output=True, text=True)
    checks.check(validated.returncode == 0 and not validated.stdout.strip(),
                 f"desktop-file-validate passes the menu entry {validated.stdout.strip()}")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry_file)
    entry = parser["Desktop Entry"]
    # Without arguments the program is the agent; any argument would make it a one-shot command.
    checks.check(entry.get("Exec") == "corvane", f"the entry starts the agent: Exec={entry.get('Exec')}")
    checks.check(entry.get("Icon") == "com.corvane.app", "the entry names the application icon")
    return entry.get("Icon")


def icon_checks(checks, source, icon):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    path = os.path.join(source, "icons", "hicolor", "scalable", "apps", icon + ".svg")
    try:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(path, 256, 256)
    except Exception as error:  # an unreadable or broken SVG
        checks.check(False, f"{path} renders: {error}")
        return
    pixels = pixbuf.get_pixels()
    step = pixbuf.get_n_channels()
    colours = {pixels[i:i + 3] for i in range(0, len(pixels), step) if pixels[i + 3] > 0} if pixbuf.get_has_alpha() else set()
    checks.check(pixbuf.get_width() == 256 and pixbuf.get_height() == 256, f"the icon renders at 256 px: {path}")
    # A full-colour icon, not a symbolic one: many distinct colours, some of them not grey.
    coloured = {c for c in colours if max(c) - min(c) > 40}
    checks.check(len(colours) > 50 and len(coloured) > 20,
                 f"the icon is in full colour ({len(colours)} colours, {len(coloured)} not grey)")


def metainfo_checks(checks, build):
    metainfo = os.path.join(build, "data", "com.corvane.app.metainfo.xml")
    validated = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                               capture_output=True, text=True)
    checks.check(validated.returncode == 0, "appstreamcli validate passes the metadata" +
                 "".join("\n        " + line for line in validated.stdout.splitlines()))
    root = ElementTree.parse(metainfo).getroot()
    checks.check(root.findtext("id") == "com.corvane.app", "the metadata's id is com.corvane.app")
    checks.check(root.findtext("launchable") == "com.corvane.app.desktop", "it launches the menu entry")
    release = root.find("releases/release")
    version = project_version(build)
    checks.check(release is not None and release.get("version") == version,
                 f"its release is the project's version {version}")


def manual_page_checks(checks, source, build):
    page = os.path.join(build, "data", "corvane.1")
    if not checks.check(os.path.exists(page), f"the manual page is built: {page}"):
        return
    # The check lintian runs on every manual page.
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    for each in (page, os.path.join(build, "data", "corvane-helper.8")):
        rendered = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", each],
                                  capture_output=True, text=True, env=env)
        checks.check(os.path.exists(each) and rendered.returncode == 0 and not rendered.stderr.strip(),
                     f"man -l renders {os.path.basename(each)} without warnings {rendered.stderr.strip()}")
    text = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                          env=dict(env, MANPAGER="cat")).stdout
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "NOTIFICATIONS", "FILES", "EXIT STATUS",
                    "EXAMPLES"):
        checks.check(re.search(rf"^{section}$", text, re.M) is not None, f"the page has a {section} section")
    # Each command the completion offers has its entry: an indented line that starts with its name.
    entries = set(re.findall(r"^ {7}([a-z][a-z-]*)(?: |,|$)", text, re.M))
    missing = [c for c in completion_commands(source) if c not in entries]
    checks.check(not missing, f"every command has an entry in COMMANDS (missing: {missing})")
    for path in ("settings.ini", "autostart/com.corvane.app.desktop", "LaunchAgents/com.corvane.app.plist"):
        checks.check(path in text, f"FILES names {path}")
    version = project_version(build)
    checks.check(f"Corvane {version}" in text, f"the page carries the version {version}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    source, build = (os.path.abspath(a) for a in sys.argv[1:])
    checks = Checks()
    icon = desktop_entry_checks(checks, source)
    icon_checks(checks, source, icon)
    metainfo_checks(checks, build)
    manual_page_checks(checks, source, build)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
