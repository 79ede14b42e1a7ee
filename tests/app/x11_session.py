"""A private X session for application tests: Xvfb on a free display, openbox for focus,
fullscreen and close requests, and helpers over xdotool, xprop, xwininfo and xclip.

Every process started here is ended by `close()`, also after a failure. Whether a process
is gone is judged by /proc/<pid>/stat (a zombie counts as gone): PID 1 on the test machines
does not reap orphans, so signalling with 0 would still find them.

The logs of a session (Xvfb's, openbox's, the applications') outlive it in x-session-logs/ of
the working folder, the build folder under ctest, until the same test runs again; a test that
failed prints those of Xvfb and openbox (`exit_status`).
"""

import ctypes
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


def process_state(pid):
    """The state letter of /proc/<pid>/stat, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read().decode("utf-8", "replace")
    except OSError:
        return None
    # The command name is in parentheses and may itself contain blanks or parentheses.
    return text[text.rindex(")") + 2]


def process_gone(pid):
    return process_state(pid) in (None, "Z", "X")


def descendants(pid):
    """Every living process below `pid`, found through the parent field of /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                text = stat.read().decode("utf-8", "replace")
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def wait_until(predicate, timeout, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def end_process_tree(process, also=()):
    """Kills `process`, everything below it and the processes `also` names, then waits for
    them to be gone."""
    pids = [process.pid] + descendants(process.pid) + list(also)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    wait_until(lambda: all(process_gone(pid) for pid in pids), 10)


def become_subreaper():
    """Orphans of our children (web processes whose application died, a task's helpers) are
    reparented to this process, so that they stay findable below it and are ended with the rest."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def living_descendants():
    return [pid for pid in descendants(os.getpid()) if not process_gone(pid)]


def end_descendants():
    """Kills and reaps everything still living below this process."""
    for pid in living_descendants():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    wait_until(lambda: not living_descendants(), 10)
    reap_orphans()


def interrupted(signum, frame):
    # Turned into an exception, so that every process is ended on the way out.
    raise KeyboardInterrupt(f"signal {signum}")


def run_in_order(test, *steps, before_each=None):
    """The steps of one scenario, each going on from where the one before left the window, in
    their order; each is reported on its own, so a failed step does not hide the later ones."""
    for step in steps:
        with test.subTest(step=step.__name__):
            if before_each:
                before_each()
            step()


KEPT_LOGS_ROOT = "x-session-logs"
# The folders this process kept, in the order of their sessions.
kept_logs = []


def _kept_logs_folder():
    """A fresh folder for the logs of this process's next session; the first one also clears
    what an earlier run of the same test left."""
    script = os.path.splitext(os.path.basename(sys.argv[0]))[0] or "session"
    if not kept_logs:
        for old in glob.glob(os.path.join(KEPT_LOGS_ROOT, f"{glob.escape(script)}-*")):
            shutil.rmtree(old, ignore_errors=True)
    folder = os.path.abspath(os.path.join(KEPT_LOGS_ROOT, f"{script}-{len(kept_logs) + 1}"))
    kept_logs.append(folder)
    return folder


def exit_status(successful):
    """0 or 1 for the test's exit; on a failure the X server's and the window manager's logs
    of each session go to standard error first: a window that stops answering leaves its
    traces there, and the session that held them is gone by now."""
    if successful:
        return 0
    for folder in kept_logs:
        for name in ("xvfb.log", "openbox.log"):
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    lines = f.read().decode("utf-8", "replace").splitlines()[-200:]
            except OSError:
                continue
            sys.stderr.write(f"--- {path} (last {len(lines)} lines) ---\n" + "".join(l + "\n" for l in lines))
    if kept_logs:
        sys.stderr.write(f"the sessions' logs, the applications' included: {', '.join(kept_logs)}\n")
    return 1


class X11Session:
    def __init__(self, screen="1600x1000x24"):
        self.processes = []
        self.tmp = tempfile.mkdtemp(prefix="morvek-app-test-")
        self.kept_logs = _kept_logs_folder()
        self.display = self._start_xvfb(screen)
        self.env = self._environment()
        self._start("openbox", ["openbox", "--sm-disable"], os.path.join(self.tmp, "openbox.log"))
        if not wait_until(self._window_manager_running, 15):
            raise RuntimeError("openbox did not start")

    # ---- processes -------------------------------------------------------------------

    def _start_xvfb(self, screen):
        read_end, write_end = os.pipe()
        with open(os.path.join(self.tmp, "xvfb.log"), "wb") as log:
            # -r: no autorepeat. xdotool sends a key's press and release as two requests; a
            # stall between them as long as the repeat delay would turn one Alt+F4 into
            # several close requests, one Ctrl+= into several zoom steps.
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp",
                 "-noreset", "-r"],
                pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        os.close(write_end)
        self.processes.append(("Xvfb", xvfb))
        number = b""
        deadline = time.monotonic() + 20
        # Xvfb writes the display number it found free, then a newline.
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            raise RuntimeError("Xvfb did not report a display")
        return ":" + number.strip().decode()

    def _environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "DBUS_", "WAYLAND_"))}
        home = os.path.join(self.tmp, "home")
        for sub in ("data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
        env.update({
            "DISPLAY": self.display,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "LANG": "C.UTF-8",
            # GTK keeps its settings (the file chooser's among them) in memory, not in dconf.
            "GSETTINGS_BACKEND": "memory",
        })
        return env

    def _start(self, name, argv, log_path, env=None):
        with open(log_path, "wb") as log:
            process = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.processes.append((name, process))
        return process

    def start_app(self, name, argv, env, log_name):
        return self._start(name, argv, os.path.join(self.tmp, log_name), env)

    def close(self):
        """Ends every process of the session, newest first, with its whole tree."""
        for _, process in reversed(self.processes):
            end_process_tree(process)
        self._keep_logs()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _keep_logs(self):
        try:
            shutil.rmtree(self.kept_logs, ignore_errors=True)
            os.makedirs(self.kept_logs)
            for path in glob.glob(os.path.join(self.tmp, "*.log")):
                shutil.copy(path, self.kept_logs)
        except OSError as error:
            sys.stderr.write(f"the session's logs could not be kept in {self.kept_logs}: {error}\n")

    # ---- X queries -------------------------------------------------------------------

    def run(self, argv, timeout=15, check=True, input_bytes=None):
        result = subprocess.run(argv, env=self.env, capture_output=True, timeout=timeout,
                                input=input_bytes)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", "replace")

    def _window_manager_running(self):
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in out

    def windows_named(self, title):
        # xdotool matches a regular expression; the title holds no special characters.
        try:
            out = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                           check=False)
        except subprocess.TimeoutExpired:
            # On a machine whose two processors are taken, the X server has been seen to leave a
            # search unanswered for 15 s just as a dialog maps. Callers poll until their own
            # limit, so a stalled look counts as "not seen yet", and says so.
            sys.stderr.write(f"xdotool search for {title!r} had no answer within 15 s\n")
            return []
        return [int(line) for line in out.split()]

    def watch_windows(self):
        """Every window the window manager takes on from now on, with its title: a dialog
        that shows and goes between two looks is seen all the same."""
        return WindowWatch(self)

    def window_title(self, window):
        out = self.run(["xprop", "-id", str(window), "-notype", "_NET_WM_NAME"])
        match = re.search(r'= "(.*)"', out)
        return match.group(1) if match else None

    def window_geometry(self, window):
        out = self.run(["xwininfo", "-id", str(window)])
        width = int(re.search(r"Width:\s+(\d+)", out).group(1))
        height = int(re.search(r"Height:\s+(\d+)", out).group(1))
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1))
        return x, y, width, height

    def screen_size(self):
        out = self.run(["xwininfo", "-root"])
        return (int(re.search(r"Width:\s+(\d+)", out).group(1)),
                int(re.search(r"Height:\s+(\d+)", out).group(1)))

    def window_state(self, window):
        """'Normal', 'Iconic' or 'Withdrawn', as the ICCCM state property says."""
        out = self.run(["xprop", "-id", str(window), "WM_STATE"], check=False)
        match = re.search(r"window state:\s+(\w+)", out)
        return match.group(1) if match else None

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out.isdigit() else None

    def read_clipboard(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                                env=self.env, capture_output=True, timeout=10)
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else ""

    def set_clipboard(self, text):
        # xclip serves the selection from the background until another client takes it.
        process = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], env=self.env,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(("xclip", process))
        process.stdin.write(text.encode())
        process.stdin.close()

    def copied_text(self, window):
        """Everything the window's page shows, selected and copied as a user would; empty when
        nothing was copied."""
        self.set_clipboard("(nothing copied)")
        self.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        for key in ("ctrl+a", "ctrl+c"):
            self.run(["xdotool", "key", "--clearmodifiers", key])
            time.sleep(0.15)
        return wait_until(lambda: (lambda text: text if text and text != "(nothing copied)" else "")(
            self.read_clipboard()), 5) or ""

    def screenshot(self, path):
        self.run(["import", "-window", "root", path], timeout=30)

    def pixels_differing(self, first, second):
        result = subprocess.run(["compare", "-metric", "AE", first, second, "null:"], env=self.env,
                                capture_output=True, timeout=30)
        try:
            return int(float(result.stderr.decode().split()[0]))
        except (ValueError, IndexError):
            return -1


class WindowWatch:
    """The window manager's list of windows, followed as it changes (`xprop -spy`). Changes
    arrive in the order the server made them, and each new window's title is read before the
    next change is taken: once the list has dropped a window, every window that came before
    that is known with its title (None when it was gone before it could be read)."""

    def __init__(self, session):
        self.session = session
        self.appeared = []
        self.dropped = set()
        self._current = None
        self._changed = threading.Condition()
        self.process = subprocess.Popen(
            ["stdbuf", "-oL", "xprop", "-root", "-spy", "_NET_CLIENT_LIST"], env=session.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        session.processes.append(("xprop -spy", self.process))
        self.reader = threading.Thread(target=self._follow, daemon=True)
        self.reader.start()
        with self._changed:
            if not self._changed.wait_for(lambda: self._current is not None, 15):
                raise RuntimeError("the window manager's list of windows never came")

    def _follow(self):
        for raw in self.process.stdout:
            listed = [int(found, 16) for found in re.findall(r"0x[0-9a-fA-F]+", raw.decode("ascii", "replace"))]
            with self._changed:
                first = self._current is None
                before = set() if first else self._current
            if not first:
                for window in listed:
                    if window not in before:
                        try:
                            title = self.session.window_title(window)
                        except (RuntimeError, subprocess.TimeoutExpired):
                            title = None
                        self.appeared.append((window, title))
            with self._changed:
                self.dropped |= before - set(listed)
                self._current = set(listed)
                self._changed.notify_all()

    def titles(self):
        return [title for _, title in self.appeared]

    def wait_dropped(self, window, timeout=30):
        """Until the list has dropped `window`; False when it has not within `timeout`."""
        with self._changed:
            return self._changed.wait_for(lambda: window in self.dropped, timeout)

    def stop(self):
        end_process_tree(self.process)


class Screen:
    """Screenshots of one window's client area (menu bar and page) and questions about them."""

    def __init__(self, session, window):
        self.session = session
        self.window = window

    def capture(self, path):
        x, y, width, height = self.session.window_geometry(self.window)
        whole = path + ".screen.png"
        self.session.screenshot(whole)
        self.session.run(["convert", whole, "-crop", f"{width}x{height}+{x}+{y}", "+repage", path],
                         timeout=30)
        os.remove(whole)

    def settled(self, path, timeout=60):
        """A picture of the window that is neither flat nor still changing (the view paints a
        moment after a resize, the page redraws after its answers and fades in 160 ms)."""
        previous = path + ".previous.png"
        # A picture left from an earlier question is not one of this wait's: compared with it,
        # a view that has not repainted yet would pass for steady.
        for stale in (path, previous):
            if os.path.exists(stale):
                os.remove(stale)

        def steady():
            if os.path.exists(path):
                os.replace(path, previous)
            self.capture(path)
            if self.spread(path) <= 0.05:
                return False
            return os.path.exists(previous) and self.session.pixels_differing(path, previous) == 0

        result = wait_until(steady, timeout, interval=0.5)
        if os.path.exists(previous):
            os.remove(previous)
        return result

    def spread(self, path):
        out = self.session.run(["convert", path, "-colorspace", "Gray", "-format",
                                "%[fx:standard_deviation]", "info:"])
        return float(out.strip())

    def pixel(self, path, x, y):
        """The (red, green, blue) of one pixel of the picture."""
        out = self.session.run(["convert", path, "-crop", f"1x1+{x}+{y}", "+repage", "-depth", "8",
                                "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"])
        return tuple(int(value) for value in out.strip().split(","))

    def count_colour(self, path, colour, region, fuzz="6%"):
        """How many pixels of the region (x, y, width, height) are `colour`, within `fuzz`."""
        x, y, width, height = region
        out = self.session.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                                "-fuzz", fuzz, "-fill", "black", "+opaque", colour,
                                "-fill", "white", "-opaque", colour,
                                "-colorspace", "Gray", "-format", "%[fx:int(mean*w*h+0.5)]", "info:"])
        return int(out.strip())
