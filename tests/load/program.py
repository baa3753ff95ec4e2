"""The native program as the load tests and benchmarks drive it: started with its data in a
temporary home on the fixed port, watched through /proc, spoken to over raw sockets on 127.0.0.1.
Callers hold /tmp/murn-fixed-ports.lock (fixed_ports()) while a program runs."""

import contextlib
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

PORT = 17862
HOST = "127.0.0.1:%d" % PORT


@contextlib.contextmanager
def fixed_ports():
    """Holds the lock every user of ports 17862 and 2080 takes."""
    with open("/tmp/murn-fixed-ports.lock", "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def wait_port_free(limit=100.0):
    """Waits until nothing answers on the fixed port (a program of another test run may still be
    ending); whether it is free."""
    end = time.time() + limit
    while time.time() < end:
        if get("/ping", timeout=0.2)[0] is None:
            return True
        time.sleep(0.2)
    return False


def get(path, host=HOST, headers=None, method="GET", body=b"", timeout=5.0):
    """One request on a fresh connection; returns (status, body) or (None, error text)."""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
            head = "%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n" % (method, path, host)
            for k, v in (headers or {}).items():
                head += "%s: %s\r\n" % (k, v)
            if body or method == "POST":
                head += "Content-Length: %d\r\n" % len(body)
            s.sendall(head.encode() + b"\r\n" + body)
            data = b""
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                data += piece
        status = int(data.split(b" ", 2)[1])
        return status, data.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in data else b""
    except (OSError, ValueError, IndexError) as e:
        return None, str(e)


class Program:
    """One run of build/native/murn in a home of its own, or in `home` left by an earlier run
    (keep=True); kill() ends it and removes the home unless it is kept."""

    def __init__(self, exe, home=None, keep=False, env=None, output=None, umask=-1, wrap=()):
        """`env` adds variables (MURN_SITE, the stand-in core's FAKE_CORE_*); `output` is a file
        that takes the program's standard output and error; `umask` is the creation mask it
        starts with; `wrap` runs it under another program (strace), which then is `proc`."""
        self.keep = keep
        self.home = home or tempfile.mkdtemp(prefix="murn-load-")
        self.data = os.path.join(self.home, "local", "MURN")
        for d in ("local", "config", "bin"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)
        full_env = {
            "LOCALAPPDATA": self.home + "/local",
            "XDG_CONFIG_HOME": self.home + "/config",
            "XDG_DATA_HOME": self.home + "/local",
            "HOME": self.home,
            "PATH": self.home + "/bin",
        }
        full_env.update(env or {})
        self.wrapped = bool(wrap)
        out = subprocess.DEVNULL if output is None else output
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(list(wrap) + [exe], env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=out, umask=umask)
        self.pid = self.proc.pid

    def wait_ping(self, limit=10.0):
        """Seconds from the start to the first answer of "/ping"; None when none came in time."""
        end = time.perf_counter() + limit
        req = ("GET /ping HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % HOST).encode()
        while time.perf_counter() < end:
            try:
                with socket.create_connection(("127.0.0.1", PORT), timeout=1) as s:
                    s.sendall(req)
                    if s.recv(64).startswith(b"HTTP/1.1 200") and self.serving():
                        return time.perf_counter() - self.started
            except OSError:
                time.sleep(0.0005)
            if self.proc.poll() is not None:
                return None
        return None

    def serving(self):
        """Whether the answer on the port is this run's: it still runs and wrote its token."""
        return self.proc.poll() is None and os.path.exists(
            os.path.join(self.data, "instance.json"))

    def token(self):
        with open(self.home + "/local/MURN/instance.json") as f:
            return json.load(f)["Token"]

    def api(self, method, path, body=None, timeout=10.0):
        """A command with the session token; returns (status, decoded JSON or None)."""
        data = b"" if body is None else json.dumps(body).encode()
        status, reply = get(path, headers={"X-Murn-Token": self.token(),
                                           "Content-Type": "application/json"},
                            method=method, body=data, timeout=timeout)
        try:
            return status, json.loads(reply)
        except (ValueError, TypeError):
            return status, None

    def state(self):
        return self.api("GET", "/api/state")[1]

    def quit(self, limit=5.0):
        """"/api/quit" and the wait for the end; whether the program ended with code 0."""
        self.api("POST", "/api/quit", {})
        try:
            return self.proc.wait(timeout=limit) == 0
        except subprocess.TimeoutExpired:
            return False

    def file(self, rel):
        with open(os.path.join(self.home, rel), "rb") as f:
            return f.read()

    def status(self, key):
        """A figure of /proc/PID/status ("VmRSS" in kB, "Threads")."""
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return None

    def handles(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def cpu_ns(self):
        """Processor time of the live threads, in nanoseconds (schedstat, finer than clock ticks)."""
        total = 0
        for t in os.listdir("/proc/%d/task" % self.pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (self.pid, t)) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
        return total

    def kill(self):
        if self.wrapped and self.proc.poll() is None:
            # The program runs as the wrapper's child, which would live on without it.
            for pid in children(self.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        if not self.keep:
            shutil.rmtree(self.home, ignore_errors=True)
        # The next start must find the port free.
        end = time.time() + 5
        while time.time() < end and get("/ping", timeout=0.2)[0] is not None:
            time.sleep(0.01)


def children(pid):
    """Ids of the direct children of process `pid`."""
    found = []
    try:
        for t in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, t)) as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def install_core(home, fake_core):
    """Puts the stand-in core where the program looks for its installed core."""
    d = os.path.join(home, "local", "MURN", "core", "1.12.25")
    os.makedirs(d, exist_ok=True)
    shutil.copy(fake_core, os.path.join(d, "sing-box"))
    os.chmod(os.path.join(d, "sing-box"), 0o755)


def processes_under(home):
    """Ids of the processes whose executable lies in `home` (a killed program's core lives on)."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % name)
        except OSError:
            continue
        if exe.startswith(home.rstrip("/") + "/"):
            pids.append(int(name))
    return pids


def end_processes_under(home):
    """Ends (SIGKILL) every process whose executable lies in `home`; returns how many there were."""
    pids = processes_under(home)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    end = time.time() + 5
    while time.time() < end and processes_under(home):
        time.sleep(0.01)
    return len(pids)


INTERNET_SETTINGS = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"


class Hive:
    """The registry of a program run in `home` on this system: the JSON file the program keeps
    under $XDG_CONFIG_HOME/murn, read and written under the same lock the program takes."""

    def __init__(self, home):
        self.dir = os.path.join(home, "config", "murn")
        self.file = os.path.join(self.dir, "registry.json")

    @contextlib.contextmanager
    def _locked(self, mode):
        os.makedirs(self.dir, exist_ok=True)
        with open(self.file + ".lock", "a") as f:
            fcntl.flock(f, mode)
            try:
                yield
            finally:
                fcntl.flock(f, fcntl.LOCK_UN)

    def _read(self):
        try:
            with open(self.file) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def key(self, path=INTERNET_SETTINGS):
        """The values of one key ({} when it is missing), as {"name": {"type", "data"}}."""
        with self._locked(fcntl.LOCK_SH):
            hive = self._read()
        for k, v in hive.items():
            if k.lower() == path.lower():
                return v
        return {}

    def set_key(self, values, path=INTERNET_SETTINGS):
        """Replaces the values of one key whole."""
        with self._locked(fcntl.LOCK_EX):
            hive = self._read()
            for k in [k for k in hive if k.lower() == path.lower()]:
                del hive[k]
            hive[path] = values
            tmp = self.file + ".test-tmp"
            with open(tmp, "w") as f:
                json.dump(hive, f, indent=2)
            os.replace(tmp, self.file)


class EventStream:
    """A raw "/api/events" stream; pump() reads what arrived and counts the events."""

    def __init__(self, token, keep=False):
        self.raw = bytearray() if keep else None  # everything received, when kept
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        self.sock.sendall(("GET /api/events?t=%s HTTP/1.1\r\nHost: %s\r\n\r\n"
                           % (token, HOST)).encode())
        self.sock.setblocking(False)
        self.events = 0
        self.last_event = None  # time.time() of the read that brought the latest event
        self.tail = b""
        self.closed = False

    def fileno(self):
        return self.sock.fileno()

    def wait_event(self, limit=15.0):
        """Pumps until one more event than now has arrived; whether it did within `limit`."""
        seen, end = self.events, time.time() + limit
        while self.events <= seen and not self.closed and time.time() < end:
            time.sleep(0.05)
            self.pump()
        return self.events > seen

    def pump(self):
        try:
            data = self.sock.recv(1 << 16)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return
        if self.raw is not None:
            self.raw += data
        buf = self.tail + data
        got = buf.count(b"data: {")
        if got:
            self.events += got
            self.last_event = time.time()
        self.tail = buf[-6:]

    def close(self):
        self.sock.close()
