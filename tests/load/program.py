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

    def __init__(self, exe, home=None, keep=False):
        self.keep = keep
        self.home = home or tempfile.mkdtemp(prefix="murn-load-")
        for d in ("local", "config", "bin"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)
        env = {
            "LOCALAPPDATA": self.home + "/local",
            "XDG_CONFIG_HOME": self.home + "/config",
            "XDG_DATA_HOME": self.home + "/local",
            "HOME": self.home,
            "PATH": self.home + "/bin",
        }
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def wait_ping(self, limit=10.0):
        """Seconds from the start to the first answer of "/ping"; None when none came in time."""
        end = time.perf_counter() + limit
        req = ("GET /ping HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % HOST).encode()
        while time.perf_counter() < end:
            try:
                with socket.create_connection(("127.0.0.1", PORT), timeout=1) as s:
                    s.sendall(req)
                    if s.recv(64).startswith(b"HTTP/1.1 200"):
                        return time.perf_counter() - self.started
            except OSError:
                time.sleep(0.0005)
            if self.proc.poll() is not None:
                return None
        return None

    def token(self):
        with open(self.home + "/local/MURN/instance.json") as f:
            return json.load(f)["Token"]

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
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        if not self.keep:
            shutil.rmtree(self.home, ignore_errors=True)
        # The next start must find the port free.
        end = time.time() + 5
        while time.time() < end and get("/ping", timeout=0.2)[0] is not None:
            time.sleep(0.01)


class EventStream:
    """A raw "/api/events" stream; pump() reads what arrived and counts the events."""

    def __init__(self, token):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        self.sock.sendall(("GET /api/events?t=%s HTTP/1.1\r\nHost: %s\r\n\r\n"
                           % (token, HOST)).encode())
        self.sock.setblocking(False)
        self.events = 0
        self.tail = b""
        self.closed = False

    def fileno(self):
        return self.sock.fileno()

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
        buf = self.tail + data
        self.events += buf.count(b"data: {")
        self.tail = buf[-6:]

    def close(self):
        self.sock.close()
