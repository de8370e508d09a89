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
                    [--finish press|kill] [--check-outcome download|refused|start-only]
                    [--env NAME=VALUE ...]

RELEASEDIR is the server's folder of the release (edition.htm, updatefilelist.htm and the
files under their server-side names). Needs xdotool. Exit status 0 when the program ended
by itself after the third stage.

--notice-snapshot: the program first shows its notice that an interrupted install was rolled
back; while it shows, the script writes a listing of the application folder to FILE (one
line a file: relative path, a tab, its SHA-256; a folder: its path and "/"), then presses
Enter on it. --install-outcome: "killed" expects the program to die by SIGKILL during the
install (exit status 0 when it did); "failed" expects the install to fail, seen as a new
"backup", "install" or "health check" line in kelvane.log, and then presses Enter on the
failure page.
--finish kill: after a finished install the program is killed (SIGKILL) on its last page
instead of being ended with Enter, as a window closed there or a power cut would end it.
--check-outcome: "refused" expects the check to fail (a new "file list" line in kelvane.log)
and presses Enter on the failure page; "start-only" takes the program's notice when one comes
(writing --notice-snapshot first when given) and then ends the wizard on its first page with
Escape, as a user who only opened it would.
--env: set for the program only (LD_PRELOAD of a test library, its settings).
--own-display: runs a virtual X display (Xvfb) of its own for this run, on a display number
that Xvfb itself finds free, so that runs side by side never race for one.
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


def listed_sha256(release, name):
    """The sha256 the file list gives for a file, or None."""
    with open(os.path.join(release, "updatefilelist.htm"), "rb") as f:
        text = f.read().decode("utf-8", "replace")
    section = re.search(r"^\s*\[" + re.escape(name) + r"\][^\[]*?^sha256=([0-9a-f]{64})", text,
                        re.M | re.S)
    return section.group(1) if section else None


def is_release_file(local, release, name):
    """The file is the release's: the one the list's sha256 names (a file rebuilt from a patch
    need not be the one served whole), else the one served."""
    if local is None:
        return False
    expected = listed_sha256(release, name)
    if expected is not None:
        content = read(local)
        return content is not None and hashlib.sha256(content).hexdigest() == expected
    return read(local) == read(os.path.join(release, server_name(name)))


def downloads_complete(app, release, names):
    update = find_ignoring_case(app, "Update")
    if update is None:
        return False
    return all(is_release_file(find_ignoring_case(update, name), release, name) for name in names)


def installed(app, release, names):
    return all(is_release_file(find_ignoring_case(app, name), release, name) for name in names)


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


def log_lines(app, *stages):
    log = read(os.path.join(app, "kelvane.log")) or b""
    return sum(1 for line in log.split(b"\n") if any(stage in line for stage in stages))


def failure_lines(app):
    return log_lines(app, b"\tbackup\t", b"\tinstall\t", b"\thealth check\t")


def window_named(title):
    found = run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title], 30)
    return found.stdout.split()[0]


class Wizard:
    def __init__(self, app, extra_env, notice_snapshot=None, notice_optional=False):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", **extra_env)
        self.process = subprocess.Popen([os.path.join(app, "kelvane")], env=env)
        self.presses = 0
        if notice_optional:
            # The notice, when there is one, comes before the wizard's window.
            if not wait_until(lambda: self.shows(NOTICE_TITLE) or self.shows(TITLE), 30):
                sys.exit("drive_wizard: neither the notice nor the wizard showed")
            if not self.shows(NOTICE_TITLE):
                notice_snapshot = None
        if notice_snapshot or (notice_optional and self.shows(NOTICE_TITLE)):
            # The notice comes before the wizard's window; the rollback is done by then.
            notice = window_named(NOTICE_TITLE)
            if notice_snapshot:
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
        # Presses made while the wizard was busy are queued and may end it at any moment; a
        # window that went with the program is no failure of the press.
        try:
            run(["xdotool", "windowfocus", "--sync", self.window])
            run(["xdotool", "key", "Return"])
        except subprocess.CalledProcessError:
            if not wait_until(self.ended, 10):
                raise
            return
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
        if done():
            return True
        if wizard.ended():
            return False
        wizard.press_enter()
        if wait_until(lambda: done() or wizard.ended(), RETRY_SECONDS) and done():
            return True
        if wizard.ended() and not done():
            return False
    return done()


def start_own_display():
    """Starts Xvfb on a free display it picks itself and points DISPLAY at it.

    -noreset: an X server resets when its last client leaves, and a client that connects while
    it does (the program, just after an xdotool query ended) is turned away."""
    ready, writer = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(writer,),
                              stderr=subprocess.DEVNULL)
    os.close(writer)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(ready, 16)
        if not chunk:
            sys.exit("drive_wizard: Xvfb did not start")
        number += chunk
    os.close(ready)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--release", required=True)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--notice-snapshot")
    parser.add_argument("--install-outcome", choices=["installed", "killed", "failed"],
                        default="installed")
    parser.add_argument("--finish", choices=["press", "kill"], default="press")
    parser.add_argument("--check-outcome", choices=["download", "refused", "start-only"],
                        default="download")
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--own-display", action="store_true")
    options = parser.parse_args()
    if options.own_display:
        display = start_own_display()
        try:
            drive(options)
        finally:
            display.terminate()
            display.wait(10)
    else:
        drive(options)


def drive(options):
    app, release = os.path.abspath(options.app), os.path.abspath(options.release)
    names = listed_names(release)
    extra_env = dict(item.split("=", 1) for item in options.env)

    start_only = options.check_outcome == "start-only"
    wizard = Wizard(app, extra_env, options.notice_snapshot, notice_optional=start_only)
    try:
        if start_only:
            run(["xdotool", "windowfocus", "--sync", wizard.window])
            run(["xdotool", "key", "Escape"])
            if not wait_until(wizard.ended, options.timeout):
                sys.exit("drive_wizard: Escape did not end the program")
            sys.exit(0 if wizard.process.returncode == 0 else 1)
        if options.check_outcome == "refused":
            refusals = log_lines(app, b"\tfile list\t", b"\tversion check\t")
            wizard.press_enter()
            if not wait_until(lambda: log_lines(app, b"\tfile list\t", b"\tversion check\t") >
                              refusals or wizard.ended(), options.timeout) or wizard.ended():
                sys.exit("drive_wizard: the check was not refused")
            if not press_until(wizard, wizard.ended, options.timeout):
                sys.exit("drive_wizard: the program did not end")
            sys.exit(0 if wizard.process.returncode == 0 else 1)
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
        if options.finish == "kill":
            # The install is through once its journal is gone; then the last page ends hard.
            if not wait_until(lambda: not os.path.exists(os.path.join(app, "kelvane.journal")),
                              options.timeout):
                sys.exit("drive_wizard: the install did not finish")
            wizard.kill()
            print("drive_wizard: killed on the last page")
            sys.exit(0)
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
