#!/usr/bin/env python3
"""Runs the kelvane program of an application folder on the current X display and presses
Enter through its wizard as a user would: once to check and download, once to install, once
to finish.

The wizard blocks while it works and takes a key only where it lets window events through,
so each press waits until the previous stage can be seen on disk: the downloads complete in
the update folder, then the installed files in the application folder, then the program's
end. A press that the busy wizard swallowed is repeated after a few seconds. Every wait is
bounded; on a timeout the script kills the program and fails.

    drive_wizard.py --app APPDIR --release RELEASEDIR [--timeout SECONDS]
                    [--notice-snapshot FILE] [--install-outcome installed|killed|failed]
                    [--env NAME=VALUE ...]

RELEASEDIR is the server's folder of the release (edition.htm, updatefilelist.htm and the
files under their server-side names). Needs xdotool. Exit status 0 when the program ended
by itself after the third stage.

--notice-snapshot: the program first shows its notice that an interrupted install was rolled
back; while it shows, the script writes a listing of the application folder to FILE (one
line a file: relative path, a tab, its SHA-256; a folder: its path and "/"), then presses
Enter on it. --install-outcome: "killed" expects the program to die by SIGKILL during the
install (exit status 0 when it did); "failed" expects the install to fail, seen as a new
"backup" or "install" line in kelvane.log, and then presses Enter on the failure page.
--env: set for the program only (LD_PRELOAD of a test library, its settings).
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import time

TITLE = "在线升级"
NOTICE_TITLE = "提示信息"
RETRY_SECONDS = 2.5


def listed_names(release):
    with open(os.path.join(release, "updatefilelist.htm"), "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return [m.group(1).strip() for m in re.finditer(r"^\s*\[([^\]]*)\]", text, re.M)]


def server_name(name):
    # Names containing ".exe" are served as they are; others as <text before the first .>.htm
    name = name.replace("\\", "/")
    return name if ".exe" in name else name.split(".", 1)[0] + ".htm"


def find_ignoring_case(folder, name):
    """folder/name, each segment matched without regard to letter case; None if missing."""
    path = folder
    for segment in name.replace("\\", "/").split("/"):
        if not segment:
            continue
        exact = os.path.join(path, segment)
        if os.path.exists(exact):
            path = exact
            continue
        try:
            matches = sorted(e for e in os.listdir(path) if e.lower() == segment.lower())
        except OSError:
            return None
        if not matches:
            return None
        path = os.path.join(path, matches[0])
    return path


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def downloads_complete(app, release, names):
    update = find_ignoring_case(app, "Update")
    if update is None:
        return False
    for name in names:
        local = find_ignoring_case(update, name)
        if local is None or read(local) != read(os.path.join(release, server_name(name))):
            return False
    return True


def installed(app, release, names):
    for name in names:
        local = find_ignoring_case(app, name)
        if local is None or read(local) != read(os.path.join(release, server_name(name))):
            return False
    return True


def run(args, timeout=20):
    return subprocess.run(args, check=True, timeout=timeout, capture_output=True, text=True)


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def snapshot(app):
    lines = []
    for folder, folders, files in os.walk(app):
        for name in folders:
            lines.append(os.path.relpath(os.path.join(folder, name), app) + "/\t-")
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            lines.append(os.path.relpath(path, app) + "\t" + digest)
    return "".join(line + "\n" for line in sorted(lines))


def failure_lines(app):
    log = read(os.path.join(app, "kelvane.log")) or b""
    return sum(1 for line in log.split(b"\n") if b"\tbackup\t" in line or b"\tinstall\t" in line)


def window_named(title):
    found = run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title], 30)
    return found.stdout.split()[0]


class Wizard:
    def __init__(self, app, extra_env, notice_snapshot=None):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", **extra_env)
        self.process = subprocess.Popen([os.path.join(app, "kelvane")], env=env)
        self.presses = 0
        if notice_snapshot:
            # The notice comes before the wizard's window; the rollback is done by then.
            notice = window_named(NOTICE_TITLE)
            with open(notice_snapshot, "w") as f:
                f.write(snapshot(app))
            self.window = notice
            if not press_until(self, lambda: not self.shows(NOTICE_TITLE), 30):
                sys.exit("drive_wizard: the notice did not go")
        self.window = window_named(TITLE)

    def shows(self, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               capture_output=True, text=True, timeout=20)
        return bool(found.stdout.split())

    def press_enter(self):
        run(["xdotool", "windowfocus", "--sync", self.window])
        run(["xdotool", "key", "Return"])
        self.presses += 1

    def ended(self):
        return self.process.poll() is not None

    def kill(self):
        if not self.ended():
            self.process.kill()
            self.process.wait(10)


def press_until(wizard, done, limit):
    """Presses Enter, waits for done(); presses again when the press was not taken."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        wizard.press_enter()
        if wait_until(lambda: done() or wizard.ended(), RETRY_SECONDS) and done():
            return True
        if wizard.ended() and not done():
            return False
    return done()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--release", required=True)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--notice-snapshot")
    parser.add_argument("--install-outcome", choices=["installed", "killed", "failed"],
                        default="installed")
    parser.add_argument("--env", action="append", default=[])
    options = parser.parse_args()
    app, release = os.path.abspath(options.app), os.path.abspath(options.release)
    names = listed_names(release)
    extra_env = dict(item.split("=", 1) for item in options.env)

    wizard = Wizard(app, extra_env, options.notice_snapshot)
    try:
        # 1: check and download. The wizard takes no key until the downloads are through.
        wizard.press_enter()
        if not wait_until(lambda: downloads_complete(app, release, names) or wizard.ended(),
                          options.timeout) or wizard.ended():
            sys.exit("drive_wizard: the downloads did not complete")
        # 2: install ("更新").
        if options.install_outcome == "killed":
            if not press_until(wizard, wizard.ended, options.timeout):
                sys.exit("drive_wizard: the program was not killed")
            print(f"drive_wizard: ended by signal {-wizard.process.returncode}")
            sys.exit(0 if wizard.process.returncode == -9 else 1)
        if options.install_outcome == "failed":
            failures = failure_lines(app)
            if not press_until(wizard, lambda: failure_lines(app) > failures, options.timeout):
                sys.exit("drive_wizard: the install did not fail")
        elif not press_until(wizard, lambda: installed(app, release, names), options.timeout):
            sys.exit("drive_wizard: the files were not installed")
        # 3: finish ("确定"): the program records the version, starts the main program, ends.
        if not press_until(wizard, wizard.ended, options.timeout):
            sys.exit("drive_wizard: the program did not end")
        print(f"drive_wizard: {wizard.presses} presses of Enter, exit status "
              f"{wizard.process.returncode}")
        sys.exit(0 if wizard.process.returncode == 0 else 1)
    finally:
        wizard.kill()


if __name__ == "__main__":
    main()
