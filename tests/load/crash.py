"""Crash safety: the program is killed (SIGKILL) at a random moment while it connects and
disconnects in mode "proxy" with the stand-in core, and the next start must give the user's proxy
values back exactly and find its settings and subscription files whole.

Each round, in one home kept across rounds:
  1. the user's own values of the Internet Settings key are written to the registry hive (four
     kinds of user, in turn: own proxy on with an override list, no values at all, a server that is
     switched off, and other values beside an override list);
  2. the program starts (the stand-in core waits a random 0..400 ms before its ready line), links
     the subscription of the stand-in site in the first round and now and then later;
  3. connect, disconnect, settings changes and refreshes run in a random order while a timer kills
     the program 0.05..2 s after the start of the loop;
  4. any stand-in core the killed program left running is ended (on Linux it outlives its parent);
  5. in about a third of the rounds the next start is killed too, 0..40 ms in, while it repairs;
  6. the program starts again: the key must hold exactly the user's values, proxy-backup.json must
     be gone, settings.json and subscription.json must parse as JSON, no file half-written at the
     kill may be left under its temporary name, and the subscription must be served again; then
     "/api/quit" ends it with code 0 and the key is still the user's.
The random choices come from one seed, printed first (MURN_CRASH_SEED repeats a run)."""

import json
import os
import random
import shutil
import signal
import tempfile
import threading
import time

import program
from site_fixture import Site

OWN = "127.0.0.1:2080"


def sz(text):
    return {"type": "sz", "data": text}


def dword(n):
    return {"type": "dword", "data": n}


USERS = [
    ("own proxy on with an override list", {
        "ProxyEnable": dword(1), "ProxyServer": sz("10.20.30.40:3128"),
        "ProxyOverride": sz("intranet.corp;*.local;<local>")}),
    ("no proxy values at all", {}),
    ("a server that is switched off", {
        "ProxyEnable": dword(0), "ProxyServer": sz("proxy.corp:8080")}),
    ("other values beside an override list", {
        "ProxyEnable": dword(0), "ProxyOverride": sz("<local>"), "MigrateProxy": dword(1),
        "AutoConfigURL": sz("http://wpad.corp/wpad.dat"), "ProxyHttp1.1": dword(1)}),
]


def same_as_user(got, user):
    """Whether the key holds the user's values. A user without "ProxyEnable" gets it back as 0:
    switching off always writes it, and a missing value means the same to Windows."""
    want = dict(user)
    if "ProxyEnable" not in want and got.get("ProxyEnable") == dword(0):
        want["ProxyEnable"] = dword(0)
    return got == want


def json_file_state(path):
    """"missing", "ok" or a description of what is wrong with the file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return "missing"
    try:
        json.loads(data)
        return "ok"
    except ValueError as e:
        return "not JSON (%s): %r" % (e, data[:80])


def temporaries(home):
    """Files under `home` left under a temporary name by a write that was cut off."""
    return [os.path.relpath(os.path.join(d, f), home) for d, _, names in os.walk(home)
            for f in names if ".tmp-" in f]


class Driver(threading.Thread):
    """Connects, disconnects, changes the settings and refreshes in a random order until the
    program no longer answers."""

    def __init__(self, p, rng):
        super().__init__(daemon=True)
        self.p, self.rng = p, rng
        self.token = p.token()
        self.connects = 0

    def call(self, method, path, body=None):
        data = b"" if body is None else json.dumps(body).encode()
        status, reply = program.get(path, headers={"X-Murn-Token": self.token}, method=method,
                                    body=data, timeout=5)
        if status is None:
            raise ConnectionError(reply)
        return status, reply

    def wait_state(self, want, limit):
        """The state once it is one of `want`, or None when `limit` seconds pass first."""
        end = time.time() + limit
        while time.time() < end:
            _, reply = self.call("GET", "/api/state")
            try:
                state = json.loads(reply).get("state")
                if state in want:
                    return state
            except ValueError:
                pass
            time.sleep(0.02)
        return None

    def run(self):
        rng = self.rng
        try:
            while True:
                r = rng.random()
                if r < 0.55:
                    self.call("POST", "/api/connect", {})
                    if self.wait_state(("on", "error"), rng.uniform(0.0, 1.5)) == "on":
                        self.connects += 1
                    time.sleep(rng.uniform(0.0, 0.3))
                    self.call("POST", "/api/disconnect", {})
                elif r < 0.8:
                    self.call("POST", "/api/settings", {"ruDirect": rng.random() < 0.5,
                                                        "server": rng.randint(-1, 2),
                                                        "mode": "proxy"})
                else:
                    self.call("POST", "/api/refresh", {})
        except (ConnectionError, OSError):
            pass  # killed


# The least number of rounds that must have killed the program while its proxy was on and its
# backup on disk: with kills spread over 0.05..2 s, about three rounds in five do.
MIN_KILLED_ON = 10


def run(exe, fake_core, check, rounds=50):
    seed = int(os.environ.get("MURN_CRASH_SEED") or time.time_ns() % 1000000)
    print("crash rounds: seed %d (MURN_CRASH_SEED=%d repeats them)" % (seed, seed), flush=True)
    rng = random.Random(seed)
    site = Site()
    home = tempfile.mkdtemp(prefix="murn-crash-")
    program.install_core(home, fake_core)
    hive = program.Hive(home)
    data = os.path.join(home, "local", "MURN")
    backup = os.path.join(data, "proxy-backup.json")
    problems = []
    done = proxy_on = backup_left = orphans = connects = repair_kills = 0
    half_written = 0
    start = time.time()
    try:
        for i in range(rounds):
            name, user = USERS[i % len(USERS)]
            hive.set_key(user)
            env = {"MURN_SITE": site.url,
                   "FAKE_CORE_READY_DELAY_MS": str(rng.choice([0, 0, 50, 150, 400]))}
            if not program.wait_port_free():
                problems.append("round %d: port %d stays taken by another program"
                                % (i, program.PORT))
                break
            p = program.Program(exe, home=home, keep=True, env=env)
            if p.wait_ping() is None:
                problems.append("round %d: the program did not start" % i)
                p.kill()
                break
            if i == 0 or rng.random() < 0.15:
                status, reply = p.api("POST", "/api/link", {"url": site.url + "/sub/main"})
                if status != 200:
                    problems.append("round %d: link answered %s %s" % (i, status, reply))
            delay = rng.uniform(0.05, 2.0)
            driver = Driver(p, rng)
            driver.start()
            time.sleep(delay)
            p.proc.send_signal(signal.SIGKILL)
            p.proc.wait()
            driver.join(10)
            connects += driver.connects
            orphans += program.end_processes_under(home)

            stale = set(temporaries(home))
            half_written += len(stale)
            at_kill = hive.key()
            on = at_kill.get("ProxyServer") == sz(OWN) and at_kill.get("ProxyEnable") == dword(1)
            proxy_on += on
            backup_left += os.path.exists(backup)

            if rng.random() < 0.3:
                # A kill during the repair itself: the start after it must still repair.
                early = program.Program(exe, home=home, keep=True, env=env)
                time.sleep(rng.uniform(0.0, 0.04))
                early.proc.send_signal(signal.SIGKILL)
                early.proc.wait()
                repair_kills += 1
                orphans += program.end_processes_under(home)

            again = program.Program(exe, home=home, keep=True, env=env)
            if again.wait_ping() is None:
                problems.append("round %d: the program did not start again" % i)
                again.kill()
                break
            left = [f for f in temporaries(home) if f in stale]  # not the new run's own writes
            if left:
                problems.append("round %d: files half-written at the kill are left after the "
                                "start: %s" % (i, ", ".join(left)))
            got = hive.key()
            if not same_as_user(got, user):
                problems.append("round %d (%s, killed after %.2f s, proxy %s at the kill): "
                                "the key holds %s" % (i, name, delay, "on" if on else "off",
                                                      json.dumps(got)))
            if os.path.exists(backup):
                problems.append("round %d: proxy-backup.json is left after the start" % i)
            files = {f: json_file_state(os.path.join(data, f))
                     for f in ("settings.json", "subscription.json")}
            for f, st in files.items():
                if st not in ("ok", "missing"):
                    problems.append("round %d: %s is %s" % (i, f, st))
            state = again.state() or {}
            if files["subscription.json"] == "ok" and len((state.get("sub") or {}).get(
                    "servers") or []) != len(site.names):
                problems.append("round %d: the saved subscription is not served again: %s"
                                % (i, json.dumps(state.get("sub"))))
            if not again.quit():
                problems.append("round %d: the second start did not end with code 0 on quit" % i)
                again.kill()
            if not same_as_user(hive.key(), user):
                problems.append("round %d: quitting changed the key to %s"
                                % (i, json.dumps(hive.key())))
            left = program.end_processes_under(home)
            if left:
                problems.append("round %d: %d core(s) still ran after a clean quit" % (i, left))
            done += 1
    finally:
        program.end_processes_under(home)
        site.close()
        shutil.rmtree(home, ignore_errors=True)
    took = time.time() - start
    if proxy_on < MIN_KILLED_ON or backup_left < MIN_KILLED_ON:
        problems.append("too few rounds killed the program with its proxy on (%d) and a backup "
                        "on disk (%d): at least %d of each" % (proxy_on, backup_left,
                                                               MIN_KILLED_ON))
    for p in problems[:20]:
        print("  " + p, flush=True)
    check("%d crash rounds: proxy values and files intact" % rounds,
          done == rounds and not problems,
          "%d rounds in %.0f s, %d connects, killed with the proxy on %d times and with a backup "
          "on disk %d times, %d more kills during the repair at start, %d orphaned cores ended, "
          "%d half-written files cleared by the next start, %d problems"
          % (done, took, connects, proxy_on, backup_left, repair_kills, orphans, half_written,
             len(problems)))
    return took
