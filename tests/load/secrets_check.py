"""Secrets at rest: the program signs in on the stand-in site with a password (a wrong one first,
then the right one), connects and disconnects with the stand-in core, changes a setting, refreshes
and quits. It runs with the creation mask 0 under strace, which records every file it creates:
  - settings.json, subscription.json, run/config.json and instance.json must be created with mode
    0600 (a temporary file created so and renamed into place, or the file itself) and never given
    a wider mode afterwards, and every other file the program creates in its data and registry
    folders must be created without rights for others either;
  - the password, in any of its likely spellings, must be in no file under the program's home
    (data folder, registry), in no line of its standard output and error, in no event of the event
    stream and not in the state."""

import base64
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import urllib.parse
import uuid

import program
from site_fixture import Site

WATCHED = ("settings.json", "subscription.json", "run/config.json", "instance.json")
TRACED = "open,openat,openat2,creat,chmod,fchmod,fchmodat,rename,renameat,renameat2"
CALL = re.compile(r'^(\d+)\s+(open|openat|openat2|creat|chmod|fchmod|fchmodat|rename|renameat|'
                  r'renameat2)\((.*)\)\s+=\s+(-?\d+)')
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def spellings(password):
    """The password as a program might write it: plain, JSON- and URL-escaped, base64."""
    forms = {password, json.dumps(password)[1:-1], urllib.parse.quote(password),
             urllib.parse.quote_plus(password), base64.b64encode(password.encode()).decode(),
             base64.urlsafe_b64encode(password.encode()).decode().rstrip("=")}
    return sorted(f.encode() for f in forms)


def find_secret(blob, forms):
    return [f.decode() for f in forms if f in blob]


def files_under(top):
    for d, _, names in os.walk(top):
        for n in names:
            yield os.path.join(d, n)


def creations(trace, roots):
    """From an strace log: {path: mode} of the files created (O_CREAT, creat) under `roots`, the
    renames [(from, to)], and the mode changes [(path or fd, mode)]. strace prints the mode of an
    open only when O_CREAT is given."""
    made, renames, chmods = {}, [], []
    for line in trace.splitlines():
        m = CALL.match(line)
        if not m or int(m.group(4)) < 0:
            continue
        call, args = m.group(2), m.group(3)
        paths = QUOTED.findall(args)
        mode = re.search(r",\s*(0[0-7]+)\s*$", args) or re.search(r"mode=(0[0-7]+)", args)
        if call in ("open", "openat", "openat2", "creat"):
            if paths and ("O_CREAT" in args or call == "creat") and any(
                    paths[0].startswith(r) for r in roots):
                made[paths[0]] = int(mode.group(1), 8) if mode else None
        elif call.startswith("rename"):
            if len(paths) == 2:
                renames.append((paths[0], paths[1]))
        else:
            chmods.append((paths[0] if paths else args.split(",")[0], int(mode.group(1), 8)
                           if mode else None))
    return made, renames, chmods


def run(exe, fake_core, check):
    password = "Pw-%s-zq" % uuid.uuid4().hex
    forms = spellings(password)
    site = Site(email="anna@example.com", password=password)
    home = tempfile.mkdtemp(prefix="murn-secrets-")
    program.install_core(home, fake_core)
    data = os.path.join(home, "local", "MURN")
    hive_dir = os.path.join(home, "config", "murn")
    out_fd, out_path = tempfile.mkstemp(prefix="murn-secrets-out-")
    trace_fd, trace_path = tempfile.mkstemp(prefix="murn-secrets-trace-")
    os.close(trace_fd)
    strace = shutil.which("strace")
    wrap = [strace, "-f", "-qq", "-o", trace_path, "-e", "trace=" + TRACED] if strace else []
    modes_seen = {}
    stream = None
    p = None
    try:
        if not program.wait_port_free():
            check("secrets: the fixed port is free", False, "another program keeps it")
            return
        p = program.Program(exe, home=home, keep=True, env={"MURN_SITE": site.url},
                            output=out_fd, umask=0, wrap=wrap)
        if p.wait_ping(limit=30) is None:
            check("secrets: the program starts", False, "no answer to /ping")
            return
        stream = program.EventStream(p.token(), keep=True)
        stop = threading.Event()

        def pump():
            while not stop.wait(0.1):
                stream.pump()
        threading.Thread(target=pump, daemon=True).start()

        wrong = p.api("POST", "/api/login", {"email": "anna@example.com",
                                             "password": password[::-1]}, timeout=30)
        right = p.api("POST", "/api/login", {"email": "anna@example.com", "password": password},
                      timeout=30)
        signed_in = wrong[0] == 400 and right == (200, {"ok": True})
        check("secrets: sign-in with a wrong, then the right password", signed_in,
              "answers %s then %s" % (wrong, right))
        p.api("POST", "/api/connect", {})
        end = time.time() + 20
        state = {}
        while time.time() < end:
            state = p.state() or {}
            if state.get("state") in ("on", "error"):
                break
            time.sleep(0.05)
        connected = state.get("state") == "on"
        p.api("POST", "/api/settings", {"ruDirect": True})
        p.api("POST", "/api/refresh", {}, timeout=30)
        for f in WATCHED:
            try:
                modes_seen[f] = stat.S_IMODE(os.stat(os.path.join(data, f)).st_mode)
            except FileNotFoundError:
                modes_seen[f] = None
        p.api("POST", "/api/disconnect", {})
        status, state_text = program.get("/api/state", headers={"X-Murn-Token": p.token()})
        seen, end = stream.events, time.time() + 15
        while stream.events <= seen and time.time() < end:  # one more periodic event
            time.sleep(0.05)
        stop.set()
        stream.pump()
        quit_ok = p.quit(limit=15)
        check("secrets: connected with the account's subscription, then quit",
              connected and quit_ok, "state %s, quit %s" % (state.get("state"),
                                                            "with code 0" if quit_ok else "FAILED"))

        check("secrets: data files have mode 0600", all(m == 0o600 for m in modes_seen.values()),
              ", ".join("%s %s" % (f, "missing" if m is None else oct(m))
                        for f, m in modes_seen.items()))

        if not strace:
            check("secrets: files created with 0600 (strace)", False,
                  "strace is missing: scripts/setup installs it")
        else:
            with open(trace_path, errors="replace") as f:
                made, renames, chmods = creations(f.read(), (data + "/", hive_dir + "/"))
            origin = {}
            for src, dst in renames:
                if src in made:
                    origin[dst] = made[src]
            bad = []
            for name in WATCHED:
                target = os.path.join(data, name)
                mode = origin.get(target, made.get(target))
                if mode != 0o600:
                    bad.append("%s created with %s" % (name, "no traced creation" if mode is None
                                                       else oct(mode)))
            wide = ["%s %s" % (path, oct(m)) for path, m in made.items()
                    if m is None or m & 0o077]
            loosened = ["%s %s" % (what, oct(m) if m is not None else "?")
                        for what, m in chmods if m is None or m & 0o077]
            check("secrets: files created with 0600, never widened",
                  not bad and not wide and not loosened,
                  "%d files created under the data and registry folders, %d renamed into place, "
                  "%d mode changes; %s" % (len(made), len(origin), len(chmods),
                                           "; ".join(bad + wide + loosened) or "all 0600"))

        found = []
        for path in files_under(home):
            try:
                with open(path, "rb") as f:
                    hit = find_secret(f.read(), forms)
            except OSError:
                continue
            if hit:
                found.append("%s (%s)" % (os.path.relpath(path, home), ", ".join(hit)))
        check("secrets: the password is in no file of the program's home", not found,
              "; ".join(found) or "%d files searched" % sum(1 for _ in files_under(home)))
        with open(out_path, "rb") as f:
            output = f.read()
        places = {"standard output and error": output, "event stream": bytes(stream.raw),
                  "state": state_text if isinstance(state_text, bytes) else b""}
        leaks = ["%s (%s)" % (k, ", ".join(find_secret(v, forms)))
                 for k, v in places.items() if find_secret(v, forms)]
        check("secrets: the password is in no output line, event or state",
              not leaks and status == 200 and stream.events > 0,
              "; ".join(leaks) or "%d output bytes, %d events, state %s searched"
              % (len(output), stream.events, status))
        sent = [b for m, path, b in site.requests if path == "/api/auth/login"]
        check("secrets: the password reached the site", len(sent) == 2 and password.encode()
              in sent[1], "%d sign-in requests" % len(sent))
    finally:
        if stream is not None:
            stream.close()
        if p is not None:
            if p.proc.poll() is None:
                p.api("POST", "/api/quit", {})
                try:
                    p.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
            p.kill()
        program.end_processes_under(home)
        site.close()
        os.close(out_fd)
        for f in (out_path, trace_path):
            os.unlink(f)
        shutil.rmtree(home, ignore_errors=True)
