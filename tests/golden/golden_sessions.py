#!/usr/bin/env python3
"""Golden transcripts of paced loopback sessions.

Each session runs the application (the headless_app test program: the window offscreen on the
simulated terminal) against demo_hub replaying a script, with a fresh data folder, and keeps
what a change of the application's inside must not alter: the log less its time stamps, the
program's standard output (dialogs), settings.json and mapping.json at the end. The steps of a
script are a few hundred milliseconds apart, so every job has ended before the next frame comes
and the order of the lines is the same on every run.

    golden_sessions.py --bin DIR              compare with tests/golden/<session>/ (diff on mismatch)
    golden_sessions.py --bin DIR --record     write them
    options: --session NAME (repeatable), --repeat N, --keep (keep the data folders)

DIR holds headless_app and demo_hub. Exit status 0 when every session matched, 1 otherwise.
"""

import argparse
import difflib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
HUB_KEY = "golden-key"

# Longest wait for one expected effect; a session that needs more has gone wrong.
EFFECT_TIMEOUT_S = 20.0
POLL_S = 0.02


@dataclass
class Phase:
    """One demo hub lifetime: its script and the log lines that show its last effect."""
    script: str  # None: the hub's built-in script
    until: list  # [(regex, count)]: the phase is over once each regex matched count lines


@dataclass
class Session:
    name: str
    phases: list
    app_key: str = HUB_KEY
    settings_at_start: str = None  # a settings.json the data folder holds before the start
    terminal: str = None           # the simulated terminal's set-up (MT5_SIM_CONFIG)


SESSIONS = [
    # The demo hub's sample session: two copies, an SL/TP change, a break-even, a partial close
    # and the closes.
    Session("sample", [Phase("hub.jsonl", [(r" \| INFO \| close ok: ", 2)])]),
    # What a hub can get wrong: repeated and unknown tickets, a MODIFY before and after its
    # OPEN, unknown and malformed frames, an order the terminal refuses, and a kill switch
    # ending the session.
    Session("hub_faults", [Phase("hub.jsonl", [(r"server_kill_switch_active", 1)])]),
    # The hub goes away after one copy; another one takes its port, the client reconnects and
    # says HELLO again, and the session goes on with the mapping it had.
    Session("reconnect", [Phase("hub.jsonl", [(r" \| INFO \| open ok: ", 1)]),
                          Phase("hub_after_drop.jsonl", [(r" \| INFO \| close ok: ", 1)])]),
    # An account key the hub does not know.
    Session("hello_refused", [Phase(None, [(r"hello_ack_denied", 1)])],
            app_key="not-the-key"),
    # Execution switched off in the settings: every trade event meets the gate.
    Session("execution_off", [Phase("hub.jsonl", [(r"rx CLOSE ignored execution_off", 1)])],
            settings_at_start="settings_at_start.json"),
    # Copies already on the terminal at Connect MT5: one is paired again from its comment, one
    # is reported; the master then manages the recovered one.
    Session("recovery", [Phase("hub.jsonl", [(r"open_duplicate_skipped", 1)])],
            terminal="terminal.json"),
]

# Settings the application takes from the environment; the sessions run without them.
PRESET_VARIABLES = (
    "MT5_TERMINAL_PATH", "MT5_EXPECTED_LOGIN", "HUB_MODE", "HUB_HOST", "HUB_PORT",
    "HUB_ACCOUNT_KEY", "MT5_HUB_ACCOUNT_KEY", "ACCOUNT_KEY", "PELMORA_ACCOUNT_KEY",
    "SLAVE_LOG_LEVEL", "MT5_BACKEND", "MT5_SIM_CONFIG", "MT5_SIM_STATE", "MT5_PYTHON",
    "COMPUTERNAME")

STAMP = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \| ")
UUID = re.compile(r"\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b")
LONG_HEX = re.compile(r"\b[0-9a-fA-F]{32,}\b")
ISO_TIME = re.compile(r"\b\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:[.,]\d+)?(?:Z|[+-]\d{2}:?\d{2})?")
TRACE_FRAME = re.compile(r"^  at ")


class Child:
    """A child process whose standard output and error are read as they come."""

    def __init__(self, argv, env):
        self.argv = argv
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, encoding="utf-8", errors="replace")
        self.out, self.err = [], []
        self.cv = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(s, d), daemon=True)
                        for s, d in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for r in self.readers:
            r.start()

    def _read(self, stream, into):
        for line in stream:
            with self.cv:
                into.append(line.rstrip("\n"))
                self.cv.notify_all()

    def wait_out(self, pred, timeout):
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                for line in self.out:
                    if pred(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._readers_alive():
                    return None
                self.cv.wait(min(left, 0.1))

    def _readers_alive(self):
        return any(r.is_alive() for r in self.readers)

    def end(self, sig=signal.SIGTERM, timeout=10.0):
        """Signals the process and answers its exit status (killed when it does not leave)."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for r in self.readers:
            r.join(5.0)
        return self.proc.returncode

    def tail(self):
        return "\n".join(["  out: " + l for l in self.out[-15:]] + ["  err: " + l for l in self.err[-15:]])


class SessionFailed(Exception):
    pass


def start_hub(bin_dir, script, env, port=0):
    argv = [str(bin_dir / "demo_hub"), "--host", "127.0.0.1", "--port", str(port),
            "--key", HUB_KEY, "--ping-ms", "0"]
    if script:
        argv += ["--script", str(script)]
    hub = Child(argv, env)
    line = hub.wait_out(lambda l: l.startswith("listening "), 10.0)
    if not line:
        hub.end(signal.SIGKILL)
        raise SessionFailed("demo_hub did not start:\n" + hub.tail())
    return hub, int(line.rsplit(":", 1)[1])


def script_path(folder, phase):
    return folder / phase.script if phase.script else None


def count_matches(text, until):
    return all(len(re.findall(rx, text)) >= n for rx, n in until)


def wait_for_log(log_path, until, app, what):
    deadline = time.monotonic() + EFFECT_TIMEOUT_S
    text = ""
    while time.monotonic() < deadline:
        text = log_path.read_text(encoding="utf-8", errors="replace") if log_path.exists() else ""
        if count_matches(text, until):
            return
        if app.proc.poll() is not None:
            raise SessionFailed(f"the application ended ({app.proc.returncode}) before {what}:\n"
                                + app.tail())
        time.sleep(POLL_S)
    last = "\n".join(text.splitlines()[-10:])
    raise SessionFailed(f"{what}: not logged within {EFFECT_TIMEOUT_S:.0f} s; log ends with:\n{last}")


def settle(path, timeout=3.0):
    """Waits until a file the application writes in the background stops changing."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        now = path.read_bytes() if path.exists() else None
        if now == last:
            return
        last = now
        time.sleep(0.1)


def normalize_log(text, subs):
    out = []
    in_trace = False
    for line in text.splitlines():
        line = STAMP.sub("", line)
        for old, new in subs:
            line = line.replace(old, new)
        # Stack frames name the code's own functions and files, which a move of code changes;
        # the trace's head and its last line (kind and message) stay.
        if TRACE_FRAME.match(line):
            if not in_trace:
                out.append("  at <frames>")
            in_trace = True
            continue
        in_trace = False
        line = UUID.sub("<uuid>", line)
        line = LONG_HEX.sub("<hex>", line)
        line = ISO_TIME.sub("<time>", line)
        out.append(line)
    return "\n".join(out) + "\n"


def normalize_file(text, subs):
    for old, new in subs:
        text = text.replace(old, new)
    return text


def headless_settings(session, folder, port):
    """The settings.json a headless run starts with: the session's own, pointed at the hub."""
    settings = {}
    if session.settings_at_start:
        settings = json.loads((folder / session.settings_at_start).read_text(encoding="utf-8"))
    settings.pop("hub_account_key", None)  # taken from HUB_ACCOUNT_KEY
    settings.update({"hub_host": "127.0.0.1", "hub_port": port})
    return json.dumps(settings, indent=2)


def run_session(session, bin_dir, keep, headless=False):
    root = Path(tempfile.mkdtemp(prefix=f"golden-{session.name}-"))
    env = {k: v for k, v in os.environ.items() if k not in PRESET_VARIABLES}
    env.update({"APPDATA": str(root / "appdata"), "HOME": str(root / "home"),
                "QT_QPA_PLATFORM": "offscreen", "SLAVE_LOG_LEVEL": "DEBUG"})
    (root / "appdata").mkdir()
    (root / "home").mkdir()
    data_root = root / "appdata" / "Halvorex" / "Slave"
    log_path = data_root / "logs" / "slave.log"
    folder = HERE / session.name
    if session.settings_at_start and not headless:
        (data_root / "data").mkdir(parents=True)
        shutil.copyfile(folder / session.settings_at_start, data_root / "data" / "settings.json")
    if session.terminal:
        env["MT5_SIM_CONFIG"] = str(folder / session.terminal)
    hub = app = None
    result = {}
    try:
        hub, port = start_hub(bin_dir, script_path(folder, session.phases[0]), env)
        if headless:
            # The program itself, without a window: it attaches the terminal, then connects the
            # hub named by its settings file, with the account key from the environment.
            (data_root / "data").mkdir(parents=True)
            (data_root / "data" / "settings.json").write_text(
                headless_settings(session, folder, port), encoding="utf-8")
            env.update({"MT5_BACKEND": "sim", "HUB_ACCOUNT_KEY": session.app_key})
            env.pop("QT_QPA_PLATFORM", None)
            env.pop("DISPLAY", None)
            app = Child([str(bin_dir / "mt5_slave"), "--headless"], env)
        else:
            app = Child([str(bin_dir / "headless_app"), "127.0.0.1", str(port), session.app_key], env)
            if not app.wait_out(lambda l: l == "attached", EFFECT_TIMEOUT_S):
                raise SessionFailed("the application did not attach:\n" + app.tail())
        for i, phase in enumerate(session.phases):
            if i > 0:
                # The hub goes away (its clients see the connection end) and a new one takes
                # the same port before the client's first reconnect, a second later.
                hub.end()
                hub, _ = start_hub(bin_dir, script_path(folder, phase), env, port)
            wait_for_log(log_path, phase.until, app, f"{session.name} phase {i + 1}")
        settle(data_root / "data" / "mapping.json")
        # headless_app has no handler for SIGTERM: this ends the process where it stands, without
        # the window's close sequence. The headless program closes in order and exits 0.
        result["app_exit"] = app.end()
        if headless:
            if result["app_exit"] != 0:
                raise SessionFailed(f"mt5_slave --headless exited {result['app_exit']}:\n" + app.tail())
            if "settings_saved" not in log_path.read_text(encoding="utf-8"):
                raise SessionFailed("the headless close sequence did not run:\n" + app.tail())
        app_out = list(app.out)
        subs = [(str(root), "<root>"), (str(bin_dir), "<bin>"), (str(HERE), "<golden>"),
                (f"127.0.0.1:{port}", "127.0.0.1:<port>"), (f"port={port}", "port=<port>")]
        result["log.txt"] = normalize_log(log_path.read_text(encoding="utf-8"), subs)
        result["stdout.txt"] = normalize_log("\n".join(app_out), subs)
        for name in ("settings.json", "mapping.json"):
            p = data_root / "data" / name
            result[name] = normalize_file(p.read_text(encoding="utf-8"), subs) if p.exists() else "(absent)\n"
        return result
    finally:
        for child in (app, hub):
            if child:
                child.end()
        if keep:
            print(f"  kept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


FILES = ("log.txt", "stdout.txt", "settings.json", "mapping.json")


def compare(session, got, files=FILES):
    ok = True
    for name in files:
        path = HERE / session.name / name
        want = path.read_text(encoding="utf-8") if path.exists() else None
        if want == got[name]:
            continue
        ok = False
        if want is None:
            print(f"  {session.name}/{name}: no golden file (run with --record)")
            continue
        diff = difflib.unified_diff(want.splitlines(keepends=True), got[name].splitlines(keepends=True),
                                    f"golden/{session.name}/{name}", f"this run/{name}")
        sys.stdout.writelines(diff)
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True, type=Path, help="folder holding headless_app and demo_hub")
    ap.add_argument("--record", action="store_true", help="write the golden files")
    ap.add_argument("--session", action="append", help="run only these sessions")
    ap.add_argument("--repeat", type=int, default=1, help="run every session N times")
    ap.add_argument("--keep", action="store_true", help="keep the data folders")
    ap.add_argument("--headless", action="store_true",
                    help="run mt5_slave --headless instead and compare mapping.json only")
    args = ap.parse_args()
    if args.headless and args.record:
        print("--record takes the window's run", file=sys.stderr)
        return 2
    bin_dir = args.bin.resolve()
    for tool in ("mt5_slave" if args.headless else "headless_app", "demo_hub"):
        if not (bin_dir / tool).exists():
            print(f"no {tool} in {bin_dir}", file=sys.stderr)
            return 2
    chosen = [s for s in SESSIONS if not args.session or s.name in args.session]
    if args.session and len(chosen) != len(set(args.session)):
        print("unknown session; there are: " + ", ".join(s.name for s in SESSIONS), file=sys.stderr)
        return 2

    failures = 0
    for round_no in range(args.repeat):
        for session in chosen:
            started = time.monotonic()
            try:
                got = run_session(session, bin_dir, args.keep, args.headless)
            except SessionFailed as e:
                print(f"FAIL {session.name}: {e}")
                failures += 1
                continue
            took = time.monotonic() - started
            if args.record:
                for name in FILES:
                    (HERE / session.name / name).write_text(got[name], encoding="utf-8")
                print(f"recorded {session.name} ({took:.1f} s, {got['log.txt'].count(chr(10))} log lines, "
                      f"exit {got['app_exit']})")
            elif compare(session, got, ("mapping.json",) if args.headless else FILES):
                print(f"ok {session.name} ({took:.1f} s)")
            else:
                print(f"FAIL {session.name}: differs from the golden files ({took:.1f} s)")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
