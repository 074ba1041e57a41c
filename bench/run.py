#!/usr/bin/env python3
"""What the wallpaper costs all day, beside a bare web view, in one run.

Starts the real program (build/korvane-desktop) with one poster under its own
Xvfb at 1920x1080, local time inside one of the sample's activities, and
beside it a bare WebKitGTK window showing a one-second clock with hardware
acceleration off (bare-clock, NOACCEL). Every figure is a ratio taken in the
same round; the median of the rounds is reported.

- idle: the program with its control window closed 10 s after the start (a
  close only hides it) and the bare clock, side by side: CPU of each process
  tree (the program and WebKit's processes) over WINDOW seconds after WARM
  seconds, and PSS/USS of the trees at the end;
- launch: start to the first revealed poster (the wallpaper window's first
  draw with content) against start to the bare clock's first paint, taking
  turns, after one uncounted start each;
- sizes: the page assets raw and after Brotli, as the program embeds them;
- recovery: TRIALS times the poster's web process is killed; the poster must
  show again within 6 s each time.

usage: python3 bench/run.py [--build DIR] [--rounds 3] [--warm 40] [--window 60]
                            [--launches 5] [--trials 20] [--only idle,launch,sizes,recovery]
Needs Xvfb, a C compiler, pkg-config with the GTK 3 and WebKitGTK 4.1
development files, node, and (to keep several copies of the program apart)
unshare from util-linux. Not a test: the figures depend on the machine.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HZ = os.sysconf("SC_CLK_TCK")
SIZE = "1920x1080"
WALLPAPER_TITLE = "Korvane Wallpaper"
CONTROL_TITLE = "Korvane Desktop"
CLOCK_TITLE = "Bare clock"
RECOVERY_LIMIT_S = 6.0


# ---- helpers built from bench/ -------------------------------------------------

def build_helpers(out):
    os.makedirs(out, exist_ok=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"],
                           check=True, capture_output=True, text=True).stdout.split()
    cc = os.environ.get("CC", "cc")
    subprocess.run([cc, "-O2", os.path.join(HERE, "bare-clock.c"), "-o", os.path.join(out, "bare-clock")] + flags,
                   check=True)
    subprocess.run([cc, "-O2", "-shared", "-fPIC", os.path.join(HERE, "probe.c"), "-o",
                    os.path.join(out, "probe.so")] + flags, check=True)


# ---- displays, environments, process trees -------------------------------------

class Display:
    """An Xvfb of our own on the first free display number from 200."""

    def __init__(self):
        for n in range(200, 400):
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            self.proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", f"{SIZE}x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{n}") or self.proc.poll() is not None:
                    break
                time.sleep(0.05)
            if self.proc.poll() is None:
                self.name = f":{n}"
                return
        raise RuntimeError("no free display")

    def stop(self):
        stop_tree(self.proc.pid)


def active_zone():
    """A fixed-offset zone in which it is now 10 o'clock: inside the sample's
    day of activities (08:30 to 18:00, one after another)."""
    n = (10 - time.gmtime().tm_hour) % 24
    if n > 14:
        n -= 24
    return "Etc/GMT" if n == 0 else (f"Etc/GMT-{n}" if n > 0 else f"Etc/GMT+{-n}")


def environment(home, display, extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "GTK_MODULES", "WAYLAND_DISPLAY", "NOACCEL",
                        "WEBKIT_DISABLE_COMPOSITING_MODE", "KORVANE_STATE_DIR", "KORVANE_EVIDENCE_DIR")}
    for d in ("run", "data", "config", "cache"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    os.chmod(os.path.join(home, "run"), 0o700)
    env.update(HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               DISPLAY=display, GDK_BACKEND="x11", TZ=active_zone())
    env.update(extra)
    return env


def can_unshare():
    try:
        return subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0
    except FileNotFoundError:
        return False


def tree(pid):
    found = [pid]
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    found.extend(tree(int(child)))
        except OSError:
            pass
    return found


def stat(pid):
    """(name, CPU ticks, start tick) of one process, or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return text[text.index("(") + 1:text.rindex(")")], int(fields[11]) + int(fields[12]), int(fields[19])


def memory(pid):
    """PSS and USS of one process, KiB."""
    got = {"Pss:": 0, "Private_Clean:": 0, "Private_Dirty:": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key = line.split(" ", 1)[0]
                if key in got:
                    got[key] = int(line.split()[1])
    except OSError:
        pass
    return got["Pss:"], got["Private_Clean:"] + got["Private_Dirty:"]


def stop_tree(pid):
    """Ends a process we started and its descendants, by their ids."""
    pids = tree(pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for p in pids:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        deadline = time.time() + 5
        while time.time() < deadline and any(alive(p) for p in pids):
            time.sleep(0.05)
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Subject:
    """One program on a display of its own, with the probe module loaded."""

    def __init__(self, name, argv, home, extra, unshare, close_control=False):
        self.name = name
        self.display = Display()
        self.probe_out = os.path.join(home, f"probe-{time.time_ns()}.txt")
        self.t0 = time.time_ns()
        env = environment(home, self.display.name, dict(extra, GTK_MODULES=PROBE, BENCH_OUT=self.probe_out,
                                                         BENCH_T0=str(self.t0)))
        if close_control:
            env.update(BENCH_CLOSE_TITLE=CONTROL_TITLE, BENCH_CLOSE_AFTER="10")
        self.log = open(os.path.join(home, f"{name}.log"), "a")
        self.proc = subprocess.Popen((["unshare", "-n"] if unshare else []) + argv, env=env, stdout=self.log,
                                     stderr=self.log, cwd=home)

    def lines(self):
        try:
            with open(self.probe_out) as f:
                return [line.split() for line in f]
        except OSError:
            return []

    def contents(self, title):
        """Times (ms since the start) at which a page of a window of this title showed."""
        return [float(f[2]) for f in self.lines() if f[0] == "content" and " ".join(f[3:]) == title]

    def wait_content(self, title, after_ms=-1.0, limit_s=30.0):
        deadline = time.time() + limit_s
        while time.time() < deadline:
            later = [t for t in self.contents(title) if t > after_ms]
            if later:
                return later[0]
            if self.proc.poll() is not None:
                return None
            time.sleep(0.02)
        return None

    def stop(self):
        stop_tree(self.proc.pid)
        self.display.stop()
        self.log.close()


def program_argv(build):
    return [os.path.join(build, "korvane-desktop")]


def clock_argv(seconds):
    return [os.path.join(HELPERS, "bare-clock"), str(seconds)]


CLOCK_ENV = {"NOACCEL": "1", "SIZE": SIZE}


# ---- the measurements -----------------------------------------------------------

def idle_round(build, work, r, warm, window, unshare):
    seconds = warm + window + 30
    subjects = [Subject("clock", clock_argv(seconds), os.path.join(work, f"idle{r}-clock"), CLOCK_ENV, unshare),
                Subject("program", program_argv(build), os.path.join(work, f"idle{r}-program"), {}, unshare,
                        close_control=True)]
    if r % 2:
        subjects.reverse()
    try:
        time.sleep(warm)
        before = {s.name: {p: stat(p) for p in tree(s.proc.pid)} for s in subjects}
        t = time.time()
        time.sleep(window)
        elapsed = time.time() - t
        rows = {}
        for s in subjects:
            parts = []
            total = 0
            pss_sum = uss_sum = 0
            pids = tree(s.proc.pid)
            for p in pids:
                now, then = stat(p), before[s.name].get(p)
                if not now:
                    continue
                ticks = now[1] - then[1] if then else None
                if ticks is not None:
                    total += ticks
                pss, uss = memory(p)
                pss_sum, uss_sum = pss_sum + pss, uss_sum + uss
                parts.append([now[0], ticks * 100 / HZ / elapsed if ticks is not None else float("nan"), pss / 1024,
                              now[2]])
            # WebKit gives each window's page a web process of its own: the
            # control window's starts with the program, the poster's later.
            pages = sorted((x for x in parts if x[0].startswith("WebKitWebProces")), key=lambda x: x[3])
            for i, x in enumerate(pages):
                x[0] = "web: control page" if i == 0 and len(pages) > 1 else "web: poster page"
            lost = set(before[s.name]) - set(pids)
            rows[s.name] = dict(cpu=total * 100 / HZ / elapsed, pss=pss_sum / 1024, uss=uss_sum / 1024, parts=parts,
                                lost=len(lost), poster=bool(s.contents(WALLPAPER_TITLE)),
                                closed=any(f[0] == "closed" for f in s.lines()))
        return rows
    finally:
        for s in subjects:
            s.stop()


def launch_once(name, build, home, unshare):
    if name == "clock":
        s = Subject("clock", clock_argv(60), home, CLOCK_ENV, unshare)
        title = CLOCK_TITLE
    else:
        s = Subject("program", program_argv(build), home, {}, unshare)
        title = WALLPAPER_TITLE
    try:
        return s.wait_content(title, limit_s=60)
    finally:
        s.stop()


def recovery(build, work, trials, unshare):
    home = os.path.join(work, "recovery")
    s = Subject("program", program_argv(build), home, {}, unshare)
    results = []
    try:
        first = s.wait_content(WALLPAPER_TITLE, limit_s=60)
        if first is None:
            return None, "no poster after 60 s"
        for _ in range(trials):
            time.sleep(3)
            pages = [(stat(p)[2], p) for p in tree(s.proc.pid) if stat(p) and stat(p)[0].startswith("WebKitWebProces")]
            if not pages:
                results.append(None)
                continue
            # The control window's page starts with the program; the poster's
            # window, and each window that replaced it, comes later.
            victim = max(pages)[1]
            killed_ms = (time.time_ns() - s.t0) / 1e6
            os.kill(victim, signal.SIGKILL)
            back = s.wait_content(WALLPAPER_TITLE, after_ms=killed_ms, limit_s=20)
            results.append(None if back is None else (back - killed_ms) / 1000)
        return results, None
    finally:
        s.stop()


def page_sizes():
    with open(os.path.join(ROOT, "config", "shell.json")) as f:
        out = json.load(f)["build"]["pageBuildOutput"]
    folder = os.path.normpath(os.path.join(ROOT, "config", out))
    answer = subprocess.run(["node", os.path.join(HERE, "sizes.mjs"), folder], check=True, capture_output=True,
                            text=True)
    return json.loads(answer.stdout)


# ---- report -------------------------------------------------------------------

def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values, digits=2):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return f"{statistics.median(values):.{digits}f} (min {min(values):.{digits}f}, max {max(values):.{digits}f})"


def main():
    global HELPERS, PROBE
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--warm", type=int, default=40)
    ap.add_argument("--window", type=int, default=60)
    ap.add_argument("--launches", type=int, default=5)
    ap.add_argument("--trials", type=int, default=20)
    ap.add_argument("--only", default="idle,launch,sizes,recovery")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs, probe lines, homes)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    if not os.path.exists(os.path.join(build, "korvane-desktop")):
        sys.exit(f"no {build}/korvane-desktop: build the program first")
    HELPERS = os.path.join(build, "bench-helpers")
    PROBE = os.path.join(HELPERS, "probe.so")
    build_helpers(HELPERS)
    unshare = can_unshare()
    if not unshare:
        print("note: no network namespaces here; another copy of the program on this machine would take the "
              "launches over", file=sys.stderr)
    only = set(a.only.split(","))
    work = tempfile.mkdtemp(prefix="korvane-bench.")
    try:
        if "sizes" in only:
            sizes = page_sizes()
            print("page assets, bytes raw / after Brotli:")
            for name, size in sizes.items():
                print(f"  {name:16s} {size['raw']:8d} / {size['brotli']:7d}")
            wallpaper = sum(sizes[n]["brotli"] for n in ("wallpaper.html", "wallpaper.css", "wallpaper.js"))
            print(f"  wallpaper page {wallpaper / 1024:.1f} KiB after Brotli (target 60)")

        if "idle" in only:
            rounds = []
            for r in range(a.rounds):
                rows = idle_round(build, work, r, a.warm, a.window, unshare)
                rounds.append(rows)
                c, p = rows["clock"], rows["program"]
                print(f"idle round {r + 1}: program {p['cpu']:.2f} % CPU {p['pss']:.0f} MiB PSS {p['uss']:.0f} MiB USS"
                      f" | bare clock {c['cpu']:.2f} % {c['pss']:.0f} MiB {c['uss']:.0f} MiB"
                      + ("" if p["poster"] else " | NO POSTER") + ("" if p["closed"] else " | control not closed")
                      + (f" | program lost {p['lost']} process(es)" if p["lost"] else ""), flush=True)
                for name, cpu, pss, _ in sorted(p["parts"], key=lambda x: -x[1]):
                    print(f"    {name:18s} {cpu:5.2f} % CPU {pss:6.0f} MiB PSS")
            good = [x for x in rounds if x["program"]["poster"] and not x["program"]["lost"] and not x["clock"]["lost"]]
            cpu = [x["program"]["cpu"] / x["clock"]["cpu"] for x in good if x["clock"]["cpu"] > 0]
            pss = [x["program"]["pss"] / x["clock"]["pss"] for x in good]
            uss = [x["program"]["uss"] / x["clock"]["uss"] for x in good]
            print(f"idle, program / bare clock (median of {len(good)} rounds): CPU {spread(cpu)} (target 1.5), "
                  f"PSS {spread(pss)} (target 2), USS {spread(uss)}")

        if "launch" in only:
            homes = {n: os.path.join(work, f"launch-{n}") for n in ("clock", "program")}
            for n in homes:  # uncounted: first start of each, caches and the program's first-start set-up
                launch_once(n, build, homes[n], unshare)
            times = {"clock": [], "program": []}
            ratios = []
            for r in range(a.launches):
                order = ["clock", "program"] if r % 2 == 0 else ["program", "clock"]
                got = {n: launch_once(n, build, homes[n], unshare) for n in order}
                for n in got:
                    times[n].append(got[n])
                if got["clock"] and got["program"]:
                    ratios.append(got["program"] / got["clock"])
                print(f"launch round {r + 1}: first poster {got['program']} ms, bare clock first paint {got['clock']} ms",
                      flush=True)
            print(f"launch: first revealed poster {spread(times['program'], 0)} ms, bare clock first paint "
                  f"{spread(times['clock'], 0)} ms, ratio {spread(ratios)} (target 1.5)")

        if "recovery" in only:
            results, problem = recovery(build, work, a.trials, unshare)
            if problem:
                print(f"recovery: {problem}")
            else:
                back = [x for x in results if x is not None and x <= RECOVERY_LIMIT_S]
                print(f"recovery: poster back within {RECOVERY_LIMIT_S:.0f} s in {len(back)} of {len(results)} trials;"
                      f" seconds {spread(results)}")
                print("  " + " ".join("-" if x is None else f"{x:.1f}" for x in results))
    finally:
        if a.keep:
            print(f"work folder: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
