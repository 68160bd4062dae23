#!/usr/bin/env python3
"""The plugin's window under a virtual X server, opened by a real host.

  window_test.py jack    --app kestrafon-jack         --layout TOOL --shots DIR
  window_test.py jalv    --bundle DIR-WITH-LV2-BUNDLE --layout TOOL --shots DIR
  window_test.py lv2host --host kestrafon_lv2_ui_host --bundle kestrafon.lv2 --layout TOOL --shots DIR
  window_test.py claphost --host kestrafon_clap_ui_host --plugin kestrafon.clap --layout TOOL --shots DIR
  window_test.py vst3host --host kestrafon_vst3_ui_host --layout TOOL --shots DIR

Each mode starts its own Xvfb (a free display number) and, where the host
needs one, its own JACK server (dummy driver, a name of its own), opens the
window, takes screenshots with ImageMagick's `import` and checks them: the
panel is drawn, every plot shows its curve, a cutoff change moves the filter
plot, and a mouse drag on the cutoff knob (xdotool) changes the cutoff.
Exit status 77 (skipped) only when the X server itself cannot start.
"""
import argparse
import os
import random
import select
import subprocess
import sys
import time

SKIP = 77
URI = "urn:tovrel:kestrafon-ii"
WINDOW_CLASS = '"Tovrel-Tovrel Kestrafon II"'
WINDOW_MARK = [WINDOW_CLASS]  # what xwininfo shows of the panel's window; under wine its title and program
TOOLTIP = (255, 255, 228)    # a tooltip's face
HIGHLIGHT = (244, 208, 32)   # the preset the list picks out
HOST_KEY = (236, 112, 96)    # a key the host's notes hold
CURVE = (244, 208, 32)       # the plots' curves
PANEL_GREYS = ((200, 200, 196), (214, 214, 210))  # the panel and its groups
CURVE_TOLERANCE = 60         # sum of channel differences still counted as the curve
MIN_CURVE_PIXELS = 40
MIN_TRACE_SHIFT = 3.0        # pixels the filter curve must move, on average
MIN_MARK_PIXELS = 6          # red pixels of a learn mark's text (and pixels it changes)
MENU_ROW = 20                # a context menu row, in panel units
DRAG_STEPS = 10
DRAG_STEP_PIXELS = 8
WAIT = 120.0                 # seconds for anything to appear on a loaded machine
START_WAIT = 120.0           # seconds for Xvfb to give its display number
JACK_WAIT = 60.0             # seconds for one JACK server to answer before another is started
JACK_START_BOUND = 300.0     # seconds of tries before the test gives up on a JACK server
TOOL_WAIT = 60.0             # seconds for one run of a helper program (xwininfo, import, jack_lsp)
MACHINE_PARAMETERS = 28


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def wait_for(what, predicate, timeout=WAIT, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Processes:
    """Everything the test starts, stopped in reverse order at the end."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        try:
            proc = subprocess.Popen(args, **kwargs)
        except FileNotFoundError as e:
            raise Failure(f"cannot run {args[0]}: {e}")
        self.started.append(proc)
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop_all(self):
        for proc in reversed(self.started):
            self.stop(proc)


def start_x(procs, log_dir):
    """An X server of this test's own: Xvfb picks a free display number and
    writes it to a pipe once it takes connections, so the test waits on that
    and on nothing else (no display number chosen here, none shared)."""
    os.makedirs(log_dir, exist_ok=True)
    log_path = os.path.join(log_dir, f"xvfb-{os.getpid()}.txt")
    read_end, write_end = os.pipe()
    try:
        with open(log_path, "w") as log:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "2000x1400x24",
                                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                    stderr=log)
    except FileNotFoundError:
        raise Skip("Xvfb is not installed")
    procs.started.append(xvfb)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + START_WAIT
    # The pipe ends when the number is written (or Xvfb exits without one).
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        if not select.select([read_end], [], [], 1.0)[0]:
            continue
        chunk = os.read(read_end, 32)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    number = number.decode().strip()
    if not number:
        if xvfb.poll() is None:
            raise Failure(f"Xvfb gave no display number in {START_WAIT:.0f} s")
        with open(log_path) as log:
            raise Skip(f"the X server (Xvfb) did not start: {log.read().strip()[-400:]}")
    print(f"Xvfb on display :{number}")
    return ":" + number


def start_jack(procs, env):
    """A JACK server of this test's own (dummy driver). A user may run only a
    few JACK servers at once (jackd exits at once with "Failed to open
    server" past that), and tests on this machine start and stop theirs all
    the time: a server that exits at once is tried again under a new name
    after a pause that grows, until JACK_START_BOUND has passed. A server
    whose clients crash on connecting, or that does not answer in JACK_WAIT,
    is replaced the same way."""
    # A client started before the server is up must not start one of its own.
    env["JACK_NO_START_SERVER"] = "1"
    deadline = time.monotonic() + JACK_START_BOUND
    attempt = 0
    while True:
        name = f"kestrafon-ui-test-{os.getpid()}-{attempt}"
        env["JACK_DEFAULT_SERVER"] = name
        jackd = procs.start(["jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def answers():
            if jackd.poll() is not None:
                return "exited"
            try:
                probe = subprocess.run(["jack_lsp", "-s", name], env=env, capture_output=True, timeout=TOOL_WAIT)
                if probe.returncode == 0:
                    return "up"
                if probe.returncode < 0:
                    return "broken"
            except subprocess.TimeoutExpired:
                pass
            return None
        try:
            state = wait_for("the JACK server", answers, timeout=JACK_WAIT)
            if state == "up":
                return
            print(f"jackd {name}: {'exited at once' if state == 'exited' else 'its client crashed'}")
        except Failure:
            print(f"jackd {name} did not answer in {JACK_WAIT:.0f} s")
        procs.stop(jackd)
        attempt += 1
        if time.monotonic() > deadline:
            raise Failure(f"jackd -d dummy did not come up in {JACK_START_BOUND:.0f} s ({attempt} tries)")
        time.sleep(min(0.25 * attempt, 3.0) + random.random() * 0.5)


def run(args, timeout=TOOL_WAIT, **kwargs):
    """A helper program with a bound: a tool that blocks (an X or JACK client
    stuck on a server) fails the test with its name instead of hanging it."""
    try:
        return subprocess.run(args, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(args)} did not finish in {timeout:.0f} s")


def x(env, *args, check=True):
    result = run(list(args), env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


def find_window(env):
    """The panel's X window: the largest window of the plugin's class."""
    best = None
    for line in x(env, "xwininfo", "-root", "-tree").splitlines():
        if WINDOW_MARK[0] not in line:
            continue
        fields = line.split()
        geometry = next((f for f in fields if "x" in f and "+" in f and f[0].isdigit()), None)
        if geometry is None:
            continue
        w, rest = geometry.split("x", 1)
        h = rest.split("+", 1)[0]
        w, h = int(w), int(h)
        if w > 100 and h > 100 and (best is None or w * h > best[1] * best[2]):
            best = (fields[0], w, h)
    return best


class Image:
    def __init__(self, path, width, height):
        data = run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        if len(data) != width * height * 3:
            raise Failure(f"{path}: {len(data)} bytes of pixels for a {width}x{height} window")
        self.path, self.width, self.height, self.data = path, width, height, data

    def pixel(self, px, py):
        i = 3 * (py * self.width + px)
        return self.data[i], self.data[i + 1], self.data[i + 2]


def near(colour, target, tolerance):
    return sum(abs(a - b) for a, b in zip(colour, target)) <= tolerance


class Panel:
    """The layout tool's numbers, scaled to the window."""

    def __init__(self, tool, width, height):
        self.controls, self.plots, self.keys, self.velocities, self.key_tops = {}, {}, {}, {}, {}
        for line in run([tool], capture_output=True, text=True, check=True).stdout.splitlines():
            f = line.split()
            if f[0] == "panel":
                self.scale = min(width / float(f[1]), height / float(f[2]))
            elif f[0] == "control":
                self.controls[f[1]] = (float(f[2]), float(f[3]), int(f[4]), int(f[5]))
            elif f[0] == "plot":
                self.plots[f[1]] = tuple(float(v) for v in f[2:6])
            elif f[0] == "meter":
                self.plots["meter"] = tuple(float(v) for v in f[1:5])
            elif f[0] == "presetNext":
                self.preset_next = (float(f[1]), float(f[2]))
            elif f[0] == "key":
                self.keys[int(f[1])] = (float(f[2]), float(f[3]))
                self.velocities[int(f[1])] = int(f[4])
            elif f[0] == "keyTop":
                self.key_tops[int(f[1])] = (float(f[2]), float(f[3]), int(f[4]))
            elif f[0] == "presetLast":
                self.preset_last = tuple(float(v) for v in f[1:5])
            elif f[0] in ("octaveUp", "presetName"):
                setattr(self, {"octaveUp": "octave_up", "presetName": "preset_name"}[f[0]],
                        (float(f[1]), float(f[2])))

    def at(self, px, py):
        return int(round(px * self.scale)), int(round(py * self.scale))

    def control(self, symbol):
        cx, cy = self.controls[symbol][:2]
        return self.at(cx, cy)

    def parameter(self, symbol):
        return self.controls[symbol][2]

    def port(self, symbol):
        return self.controls[symbol][3]

    def plot_pixels(self, name):
        bx, by, bw, bh = self.plots[name]
        inset = 2
        x0, y0 = self.at(bx, by)
        x1, y1 = self.at(bx + bw, by + bh)
        return x0 + inset, y0 + inset, x1 - inset, y1 - inset


class Session:
    def __init__(self, args, env, name):
        self.args, self.env, self.name = args, env, name
        self.shots = 0

    def window(self):
        """Waits for the window and for its size to settle."""
        found = wait_for("the plugin's window", lambda: find_window(self.env))
        previous = None
        deadline = time.monotonic() + WAIT
        while found != previous and time.monotonic() < deadline:
            previous = found
            time.sleep(1.0)
            found = find_window(self.env) or previous
        self.window_id, self.width, self.height = found
        self.panel = Panel(self.args.layout, self.width, self.height)
        self.rest()
        return found

    def screenshot(self, label):
        self.shots += 1
        os.makedirs(self.args.shots, exist_ok=True)
        path = os.path.join(self.args.shots, f"{self.name}-{self.shots}-{label}.png")
        x(self.env, "import", "-window", self.window_id, path)
        size = x(self.env, "identify", "-format", "%w %h", path).split()
        if [int(v) for v in size] != [self.width, self.height]:
            raise Failure(f"{path}: {size[0]}x{size[1]}, but the window is {self.width}x{self.height}")
        return Image(path, self.width, self.height)

    def drawn(self, label):
        """Screenshots until the whole panel is drawn: the last one."""
        shots, failures = [], []

        def ready():
            shots.append(self.screenshot(label))
            try:
                self.check_panel(shots[-1])
                return True
            except Failure as e:
                failures[:] = [e]
                return False
        try:
            wait_for("the panel to be drawn", ready, interval=0.5)
        except Failure:
            raise failures[0] if failures else Failure("no screenshot of the panel")
        return shots[-1]

    def check_panel(self, image):
        background = sum(1 for py in range(0, image.height, 4) for px in range(0, image.width, 4)
                         if any(near(image.pixel(px, py), grey, 12) for grey in PANEL_GREYS))
        samples = ((image.height + 3) // 4) * ((image.width + 3) // 4)
        if background < samples * 0.4:
            raise Failure(f"{image.path}: the panel is not drawn (panel grey in {background} of {samples} samples)")
        for plot in self.panel.plots:
            if plot == "meter":
                continue
            count = self.curve_pixels(image, plot)
            if count < MIN_CURVE_PIXELS:
                raise Failure(f"{image.path}: the {plot} plot shows no curve ({count} curve pixels)")

    def curve_pixels(self, image, plot):
        x0, y0, x1, y1 = self.panel.plot_pixels(plot)
        return sum(1 for py in range(y0, y1) for px in range(x0, x1)
                   if near(image.pixel(px, py), CURVE, CURVE_TOLERANCE))

    def filter_trace(self, image):
        x0, y0, x1, y1 = self.panel.plot_pixels("filter")
        trace = []
        for px in range(x0, x1):
            rows = [py for py in range(y0, y1) if near(image.pixel(px, py), CURVE, CURVE_TOLERANCE)]
            trace.append(sum(rows) / len(rows) if rows else None)
        return trace

    def trace_shift(self, before, after):
        a, b = self.filter_trace(before), self.filter_trace(after)
        pairs = [(p, q) for p, q in zip(a, b) if p is not None and q is not None]
        if len(pairs) < len(a) // 3:
            raise Failure(f"{after.path}: the filter curve is missing in most columns")
        return sum(abs(p - q) for p, q in pairs) / len(pairs)

    def check_moved(self, before, after, what):
        shift = self.trace_shift(before, after)
        if shift < MIN_TRACE_SHIFT:
            raise Failure(f"{after.path}: {what} did not move the filter plot (mean shift {shift:.2f} px)")
        print(f"{what}: the filter curve moved {shift:.1f} px on average")

    def wait_moved(self, before, label, what):
        """Screenshots until the filter plot has moved from `before` (the
        window redraws when it gets to it): the last one."""
        shots = []
        try:
            wait_for(f"{what} to move the filter plot", lambda: shots.append(self.screenshot(label)) or
                     self.trace_shift(before, shots[-1]) >= MIN_TRACE_SHIFT, interval=0.5)
        except Failure:
            if shots:
                self.check_moved(before, shots[-1], what)
            raise
        self.check_moved(before, shots[-1], what)
        return shots[-1]

    def drag(self, symbol, pixels_up):
        px, py = self.panel.control(symbol)
        step = DRAG_STEP_PIXELS if pixels_up < 0 else -DRAG_STEP_PIXELS
        x(self.env, "xdotool", "mousemove", "--window", self.window_id, str(px), str(py), "mousedown", "1")
        for _ in range(abs(pixels_up) // DRAG_STEP_PIXELS):
            time.sleep(0.05)
            x(self.env, "xdotool", "mousemove_relative", "--", "0", str(step))
        x(self.env, "xdotool", "mouseup", "1")
        self.rest()

    def click(self, px, py, count=1, button=1):
        x(self.env, "xdotool", "mousemove", "--window", self.window_id, str(px), str(py), "click", "--repeat",
          str(count), "--delay", "80", str(button))
        self.rest()

    def wait_for_shot(self, label, what, ready):
        """Screenshots until `ready(shot)`: the last one."""
        shots = []
        try:
            wait_for(what, lambda: shots.append(self.screenshot(label)) or ready(shots[-1]), interval=0.5)
        except Failure:
            raise Failure(f"{shots[-1].path if shots else label}: {what} did not show")
        return shots[-1]

    def rest(self):
        """The pointer to the panel's title, where no tooltip covers a plot."""
        x(self.env, "xdotool", "mousemove", "--window", self.window_id, *map(str, self.panel.at(60, 20)))

    def count_tinted(self, image, box, channel):
        """Pixels in `box` (panel units) whose colour leans to `channel` (0
        red, 2 blue), anti-aliased text's included."""
        bx, by, bw, bh = box
        x0, y0 = self.panel.at(bx, by)
        x1, y1 = self.panel.at(bx + bw, by + bh)
        def tinted(p):
            return p[channel] - max(p[c] for c in range(3) if c != channel) > 50
        return sum(1 for py in range(max(y0, 0), min(y1, image.height)) for px in range(max(x0, 0), min(x1, image.width))
                   if tinted(image.pixel(px, py)))

    def changed(self, a, b, box):
        """Pixels in `box` (panel units) that differ between two screenshots."""
        bx, by, bw, bh = box
        x0, y0 = self.panel.at(bx, by)
        x1, y1 = self.panel.at(bx + bw, by + bh)
        return sum(1 for py in range(max(y0, 0), min(y1, a.height)) for px in range(max(x0, 0), min(x1, a.width))
                   if not near(a.pixel(px, py), b.pixel(px, py), 40))

    def count(self, image, colour, box):
        bx, by, bw, bh = box
        x0, y0 = self.panel.at(bx, by)
        x1, y1 = self.panel.at(bx + bw, by + bh)
        return sum(1 for py in range(max(y0, 0), min(y1, image.height)) for px in range(max(x0, 0), min(x1, image.width))
                   if near(image.pixel(px, py), colour, 12))


def run_jack(args, procs, env):
    start_jack(procs, env)
    s = Session(args, env, "jack")
    os.makedirs(args.shots, exist_ok=True)
    errors_path = os.path.join(args.shots, "jack-stderr.txt")
    # A scale that reads and one that does not, for the file dialog.
    tunings = os.path.join(args.shots, "tunings")
    os.makedirs(tunings, exist_ok=True)
    with open(os.path.join(tunings, "good.scl"), "w") as f:
        f.write("! good.scl\nFive equal steps\n5\n240.0\n480.0\n720.0\n960.0\n2/1\n")
    with open(os.path.join(tunings, "bad.scl"), "w") as f:
        f.write("! bad.scl\nBroken\n2\n100.0\nfifth\n")

    def start_app():
        with open(errors_path, "w") as errors:
            return procs.start([args.app], env=env, stdout=subprocess.DEVNULL, stderr=errors,
                               cwd=args.shots)

    def fell_back():
        with open(errors_path) as errors:
            return "no X display" in errors.read()
    app = start_app()
    try:
        # The program plays without its window where it cannot open the
        # display. Ours answers, so that was the display's moment, not the
        # program's fault: it is started once more.
        wait_for("kestrafon-jack's window or its fallback", lambda: find_window(env) or fell_back())
        if fell_back() and x(env, "xdpyinfo", check=False):
            print("kestrafon-jack found no display while this test's answers; starting it once more")
            procs.stop(app)
            app = start_app()
        s.window()
    except Failure as e:
        with open(errors_path) as errors:
            said = errors.read().strip()[-2000:]
        state = f"exited ({app.returncode})" if app.poll() is not None else "still running"
        windows = x(env, "xwininfo", "-root", "-tree", check=False)[-2000:]
        raise Failure(f"{e}; kestrafon-jack {state}, it wrote: {said!r}; the display's windows:\n{windows}")
    first = s.drawn("opened")

    # A held key of the window's keyboard sounds: the output meter lights.
    dark = s.curve_pixels(first, "meter")
    px, py = s.panel.at(*s.panel.keys[60])
    x(env, "xdotool", "mousemove", "--window", s.window_id, str(px), str(py), "mousedown", "1")
    try:
        lit = wait_for("the output meter to light while middle C is held",
                       lambda: (lambda n: n if n > dark + MIN_CURVE_PIXELS else None)(
                           s.curve_pixels(s.screenshot("key-held"), "meter")), interval=0.5)
    finally:
        x(env, "xdotool", "mouseup", "1")
    print(f"middle C held: {lit} lit meter pixels (none lit: {dark})")

    s.drag("cutoff", -DRAG_STEPS * DRAG_STEP_PIXELS)
    dragged = s.wait_moved(first, "cutoff-dragged", "dragging the cutoff knob")
    s.check_panel(dragged)

    # The pointer at rest on the cutoff knob: its tooltip.
    x(env, "xdotool", "mousemove", "--window", s.window_id, *map(str, s.panel.control("cutoff")))
    cx, cy = s.panel.controls["cutoff"][:2]
    tooltip_area = (cx - 150, cy - 60, 300, 160)
    wait_for("the cutoff's tooltip", lambda: s.count(s.screenshot("tooltip-cutoff"), TOOLTIP, tooltip_area) > 500,
             interval=0.5)
    s.rest()

    # The preset list opened, End to its last preset, Escape to close it.
    s.click(*s.panel.at(*s.panel.preset_name))
    x(env, "xdotool", "key", "--window", s.window_id, "End")
    wait_for("the list's last preset picked out",
             lambda: s.count(s.screenshot("preset-list-last"), HIGHLIGHT, s.panel.preset_last) >
             s.panel.preset_last[2] * s.panel.preset_last[3] * s.panel.scale ** 2 / 3, interval=0.5)
    x(env, "xdotool", "key", "--window", s.window_id, "Escape")
    s.drawn("preset-list-closed")

    # A right click on the resonance knob, then Learn: the knob shows
    # "learn" in red below the end of its arc.
    rx, ry = s.panel.controls["resonance"][:2]
    mark_area = (rx + 12, ry + 15, 30, 12)  # below the end of the arc, where the window draws it
    before = s.count_tinted(s.drawn("before-learn"), mark_area, 0)
    px, py = s.panel.control("resonance")
    x(env, "xdotool", "mousemove", "--window", s.window_id, str(px), str(py), "click", "3")
    x(env, "xdotool", "mousemove", "--window", s.window_id, *map(str, s.panel.at(rx + 30, ry + 10)), "click", "1")
    s.rest()
    wait_for("the resonance knob to show it is learning",
             lambda: s.count_tinted(s.screenshot("learning"), mark_area, 0) > before + 10, interval=0.5)

    # The tuning button opens its panel; a path that does not read, then
    # Enter: the panel's last line changes to the file's message. Escape
    # closes it.
    panel, message = (222, 36, 600, 92), (222, 110, 600, 16)
    closed = s.drawn("before-tuning")
    s.click(*s.panel.at(258, 20))
    # A path relative to the program's working folder (xdotool types no
    # underscore).
    x(env, "xdotool", "type", "--window", s.window_id, "tunings/nonexistent.scl")
    shots = []
    wait_for("the tuning panel", lambda: shots.append(s.screenshot("tuning-typed")) or
             s.changed(closed, shots[-1], panel) > 5000, interval=0.5)
    x(env, "xdotool", "key", "--window", s.window_id, "Return")
    wait_for("the tuning panel's message",
             lambda: s.changed(shots[-1], s.screenshot("tuning-message"), message) > 50, interval=0.5)
    x(env, "xdotool", "key", "--window", s.window_id, "Escape")
    s.drawn("tuning-closed")

    # Choose... opens the file dialog in the folder of the path typed. The
    # bad scale chosen (its first letter, Return): the panel's last line
    # gives its message; the good one: the panel closes and the header's
    # button names it.
    button = (222, 8, 72, 24)
    closed = s.drawn("before-choosing")
    s.click(*s.panel.at(258, 20))
    wait_for("the tuning panel", lambda: s.changed(closed, s.screenshot("tuning-for-choosing"), panel) > 5000,
             interval=0.5)
    for letter, what in (("b", "message"), ("g", "name")):
        before = s.screenshot(f"before-choosing-{letter}")
        s.click(*s.panel.at(772, 55))
        dialogs = lambda: x(env, "xdotool", "search", "--name", "Choose a scale", check=False).split()
        wait_for("the file dialog", dialogs)

        def chosen():
            # The keys go to the dialog there is now, again until it closes
            # (its window may go between the search and the keys).
            for dialog in dialogs()[-1:]:
                x(env, "xdotool", "key", "--window", dialog, letter, "Return", check=False)
            return not dialogs()
        wait_for("the file dialog to take the choice and close", chosen, interval=1.0)
        area = message if letter == "b" else button
        wait_for(f"the chosen file's {what}",
                 lambda: s.changed(before, s.screenshot(f"chosen-{letter}"), area) > 50, interval=0.5)
    s.drawn("tuning-chosen")

    # The user makes the window smaller: the whole panel is drawn at the
    # new scale.
    x(env, "xdotool", "windowsize", s.window_id, "720", "450")
    wait_for("the window to take the new size", lambda: (find_window(env) or (0, 0, 0))[1:] == (720, 450))
    s.window()
    s.drawn("resized")



def learn_through_the_state(s, args, client):
    """MIDI learn in the LV2 window, which lives in a binary of its own and
    learns through the plugin's state: Learn on the cutoff's menu marks the
    knob `learn`; controller 74 moved into the plugin binds it, and the mark
    then reads CC74, as the plugin reports it back; Forget clears it."""
    cx, cy = s.panel.controls["cutoff"][:2]
    # The mark's red text right of the end of the knob's arc (clear of it).
    mark = (cx + 20, cy + 17, 24, 9)
    # The menu opens where the right click is, Learn above Forget.
    menu = {"Learn": (cx + 20, cy + 10), "Forget": (cx + 20, cy + 10 + MENU_ROW)}
    marked = lambda shot: s.count_tinted(shot, mark, 0) >= MIN_MARK_PIXELS
    s.wait_for_shot("before-learn", "the cutoff without a mark", lambda shot: not marked(shot))
    s.click(*s.panel.at(cx, cy), button=3)
    s.click(*s.panel.at(*menu["Learn"]))
    learning = s.wait_for_shot("learning", "the learn mark under the cutoff", marked)
    result = run([args.midi_send, f"{client}:events", "B0", "4A", "20"], env=s.env, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"controller 74 was not sent: {result.stderr.strip()}")
    s.wait_for_shot("bound", "the binding the plugin reports (CC74 for learn)",
                    lambda shot: marked(shot) and s.changed(learning, shot, mark) >= MIN_MARK_PIXELS)
    s.click(*s.panel.at(cx, cy), button=3)
    s.click(*s.panel.at(*menu["Forget"]))
    s.wait_for_shot("forgotten", "the mark to go with Forget", lambda shot: not marked(shot))
    print("the LV2 window learned controller 74 for the cutoff through the state, and forgot it")


def run_jalv(args, procs, env):
    start_jack(procs, env)
    env["LV2_PATH"] = args.bundle
    images = {}
    client = "kestrafon-jalv"
    for cutoff in (200, 60):
        s = Session(args, env, f"jalv-cutoff{cutoff}")
        jalv = procs.start(["jalv.gtk3", "--jack-name", client, "-c", f"cutoff={cutoff}", URI], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.window()
        images[cutoff] = s.drawn("opened")
        if cutoff == 200:
            s.drag("cutoff", -DRAG_STEPS * DRAG_STEP_PIXELS)
            s.wait_moved(images[cutoff], "cutoff-dragged", "dragging the cutoff knob in jalv")
            learn_through_the_state(s, args, client)
        procs.stop(jalv)
        wait_for("jalv's window to close", lambda: find_window(env) is None)
    s.check_moved(images[200], images[60], "the host's cutoff 200 -> 60")


class HostOutput:
    """The LV2 UI host's stdout, read as it comes."""

    def __init__(self, proc):
        self.proc, self.lines, self.pending = proc, [], b""

    def poll(self):
        fd = self.proc.stdout.fileno()
        while select.select([fd], [], [], 0)[0]:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            self.pending += chunk
            *done, self.pending = self.pending.split(b"\n")
            self.lines += [line.decode().rstrip("\r") for line in done]  # a Windows host ends lines in CR LF
        return self.lines

    def since(self, mark):
        return self.poll()[mark:]

    def mark(self):
        return len(self.poll())


def run_ui_host(args, procs, env, lv2):
    """Our own LV2, CLAP or VST3 host: what the host sees of the window's changes."""
    scale = 1.5  # the host's scale factor: the window must grow with it
    if lv2:
        command = [args.host, args.bundle, URI, "48000", str(scale)]
    elif args.mode == "claphost":
        command = [args.host, args.plugin, str(scale)]
    else:
        command = [args.host, str(scale)]
    if args.wine:
        # The Windows build of the host and the plugin, under wine: the
        # window is the host program's, with the plugin's title.
        command = [args.wine] + command
        WINDOW_MARK[0] = f'"Tovrel Kestrafon II": ("{os.path.basename(args.host)}"'
    os.makedirs(args.shots, exist_ok=True)
    errors_path = os.path.join(args.shots, f"{args.mode}-stderr.txt")
    with open(errors_path, "w") as errors:
        host = procs.start(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)
    out = HostOutput(host)
    wait_for("the host's ready line", lambda: "ready" in out.poll() or host.poll() is not None)
    if host.poll() is not None:
        with open(errors_path) as errors:
            said = errors.read().strip()
        raise Failure(f"{os.path.basename(args.host)} exited ({host.returncode}) before showing the window: {said}")
    s = Session(args, env, args.mode)
    expected = (round(960 * scale), round(600 * scale))
    wait_for("the window at the host's scale", lambda: (find_window(env) or (0, 0, 0))[1:] == expected)
    s.window()
    if (s.width, s.height) != expected:
        raise Failure(f"window {s.width}x{s.height} at scale factor {scale}, expected {expected[0]}x{expected[1]}")
    # LV2 hosts know the parameters by port, the others by parameter index.
    cutoff = s.panel.port("cutoff") if lv2 else s.panel.parameter("cutoff")

    def send(line):
        host.stdin.write((line + "\n").encode())
        host.stdin.flush()

    first = s.drawn("opened")
    send(f"set {cutoff} 60")
    s.wait_moved(first, "host-cutoff-60", "the host's cutoff 240 -> 60")

    def changes(mark, port):
        return [line for line in out.since(mark) if line.split()[1:2] == [str(port)]]

    # Dragging up 80 pixels at scale 1.5 is 53.3 panel units: 64 steps.
    mark = out.mark()
    s.drag("cutoff", DRAG_STEPS * DRAG_STEP_PIXELS)
    seen = wait_for("the drag's end of gesture", lambda: (lambda c: c if c and c[-1] == f"touch {cutoff} 0"
                                                          else None)(changes(mark, cutoff)), timeout=10)
    values = [float(line.split()[2]) for line in seen if line.startswith("value")]
    if seen[0] != f"touch {cutoff} 1" or not values:
        raise Failure(f"the drag did not reach the host as a gesture with values: {seen}")
    if values[-1] != 124.0:
        raise Failure(f"after the drag the host sees cutoff {values[-1]}, expected 124: {seen}")
    print(f"drag: the host saw {len(values)} cutoff values in one gesture, ending at {values[-1]:g}")

    mark = out.mark()
    s.click(*s.panel.control("cutoff"), count=2)
    values = wait_for("the double-click's value", lambda: [line for line in changes(mark, cutoff)
                                                             if line.startswith("value")])
    if float(values[-1].split()[2]) != 240.0:
        raise Failure(f"a double-click on the cutoff knob gave {values}, expected the default 240")

    # The preset picker's next button loads the first preset: every machine
    # parameter reaches the host, each in a gesture of its own.
    mark = out.mark()
    s.click(*s.panel.at(*s.panel.preset_next))
    ports = wait_for("the preset's values", lambda: (lambda p: p if len(p) >= MACHINE_PARAMETERS else None)(
        {line.split()[1] for line in out.since(mark) if line.startswith("value")}))
    touches = [line for line in out.since(mark) if line.startswith("touch")]
    if len(touches) != 2 * len(ports):
        raise Failure(f"loading a preset set {len(ports)} ports with {len(touches)} touch messages")

    if args.mode == "claphost":
        # The host plays E4: the window's keyboard shows the key held, and
        # no longer once the note ends.
        kx, ky = s.panel.keys[64]
        key_area = (kx - 4, ky - 4, 8, 8)
        send("note 64 100")
        wait_for("the host's note on the keyboard",
                 lambda: s.count(s.screenshot("host-note"), HOST_KEY, key_area) > 0, interval=0.5)
        send("note 64 0")
        wait_for("the host's note to end on the keyboard",
                 lambda: s.count(s.screenshot("host-note-ended"), HOST_KEY, key_area) == 0, interval=0.5)
        print("keyboard: the host's E4 shown while it is held")

    if lv2:  # a CLAP or VST3 plugin's window plays its notes inside the plugin, out of the host's sight
        def struck(px, py):
            mark = out.mark()
            s.click(*s.panel.at(px, py))
            return wait_for("the keyboard's note", lambda: (lambda n: n[:2] if len(n) >= 2 else None)(
                [line for line in out.since(mark) if line.startswith("note")]))

        # Middle C struck at its middle, then an octave up near the key's
        # far end: the next C, softer.
        velocity = s.panel.velocities[60]
        notes = struck(*s.panel.keys[60])
        if notes != [f"note 144 60 {velocity}", "note 128 60 0"]:
            raise Failure(f"a click on middle C sent {notes}, expected velocity {velocity}")
        s.click(*s.panel.at(*s.panel.octave_up))
        tx, ty, soft = s.panel.key_tops[60]
        notes = struck(tx, ty)
        if notes != [f"note 144 72 {soft}", "note 128 72 0"] or soft >= velocity:
            raise Failure(f"a click near the far end of C4's key an octave up sent {notes}, expected 72 at {soft}")
        print(f"keyboard: C4 at velocity {velocity}, an octave up near the key's end C5 at {soft}")
    send("quit")
    host.wait(timeout=20)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["jack", "jalv", "lv2host", "claphost", "vst3host"])
    parser.add_argument("--app")
    parser.add_argument("--host")
    parser.add_argument("--bundle")
    parser.add_argument("--plugin")
    parser.add_argument("--midi-send", help="the JACK MIDI sender (jalv mode: MIDI learn)")
    parser.add_argument("--wine", help="run the host with this wine (a Windows build of it)")
    parser.add_argument("--layout", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    # Each line reaches the test log as it is printed, so a test stopped by
    # its time limit still shows how far it got.
    sys.stdout.reconfigure(line_buffering=True)
    procs = Processes()
    try:
        env = dict(os.environ)
        env["DISPLAY"] = start_x(procs, args.shots)
        if args.mode == "jack":
            run_jack(args, procs, env)
        elif args.mode == "jalv":
            run_jalv(args, procs, env)
        else:
            run_ui_host(args, procs, env, lv2=args.mode == "lv2host")
    except Skip as e:
        print(f"SKIPPED: {e}")
        return SKIP
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        procs.stop_all()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
