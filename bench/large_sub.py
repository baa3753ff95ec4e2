"""The largest subscription the program accepts (2 MiB), served from 127.0.0.1 to the native
program: how long the link takes to give servers in the state, the processor time of one
"/api/state", and the resident memory while a page is open."""

import http.server
import json
import socket
import statistics
import threading
import time

import program

SIZE = 2 << 20  # the program's cap on a subscription body

TARGETS = {
    "realistic": {"link_ms": 200, "state_ms": 5, "rss_mb": 20},
    "shortest links": {"link_ms": 500, "state_ms": 60, "rss_mb": 96},
}


def fill(make):
    """Whole lines of make(n) for n = 0, 1, ... up to the cap."""
    out, n, size = [], 0, 0
    while True:
        line = make(n)
        if size + len(line) > SIZE:
            return "".join(out).encode()
        out.append(line)
        size += len(line)
        n += 1


def realistic():
    """VLESS with REALITY over TCP, as a provider hands them out: about 280 bytes a link."""
    return fill(lambda n: (
        "vless://a3482e88-686a-4a58-8126-%012d@de-fra-%d.nodes.example.com:443"
        "?flow=xtls-rprx-vision&security=reality&sni=www.microsoft.com&fp=chrome"
        "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e0f1a2b3&type=tcp#"
        "%%F0%%9F%%87%%A9%%F0%%9F%%87%%AA%%20Germany%%20Frankfurt%%20%d\r\n"
        % (n, n, n)))


def shortest():
    """The shortest links that still make a server: about 20 bytes each."""
    return fill(lambda n: "vless://u@h%d:1\r\n" % n)


class Serve:
    """An HTTP server on 127.0.0.1 answering every GET with `body`."""

    def __init__(self, body):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/sub" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Connection:
    """One kept-alive connection to the program: its serving thread lives as long as it does, so
    the thread's processor time can be read while it is open."""

    def __init__(self, token):
        self.token = token
        self.sock = socket.create_connection(("127.0.0.1", program.PORT), timeout=60)
        self.buf = bytearray()

    def read(self, n):
        while len(self.buf) < n:
            piece = self.sock.recv(1 << 20)
            if not piece:
                raise OSError("the connection closed")
            self.buf += piece
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def line(self):
        while b"\r\n" not in self.buf:
            piece = self.sock.recv(1 << 20)
            if not piece:
                raise OSError("the connection closed")
            self.buf += piece
        return self.read(self.buf.index(b"\r\n") + 2)[:-2]

    def state(self):
        """One "/api/state" read whole (with a length or in chunks); the JSON text."""
        self.sock.sendall(("GET /api/state HTTP/1.1\r\nHost: %s\r\nX-Murn-Token: %s\r\n\r\n"
                           % (program.HOST, self.token)).encode())
        headers = {}
        self.line()
        while True:
            line = self.line()
            if not line:
                break
            k, _, v = line.partition(b":")
            headers[k.strip().lower()] = v.strip()
        if b"content-length" in headers:
            return self.read(int(headers[b"content-length"]))
        body = bytearray()
        while True:
            size = int(self.line().split(b";")[0], 16)
            if size == 0:
                self.line()
                return bytes(body)
            body += self.read(size)
            self.read(2)

    def close(self):
        self.sock.close()


def fetch_state(token):
    c = Connection(token)
    try:
        return c.state()
    finally:
        c.close()


def drain(streams, seconds):
    """Reads every stream until `seconds` have passed."""
    end = time.time() + seconds
    while time.time() < end:
        for x in streams:
            while True:
                try:
                    if not x.sock.recv(1 << 20):
                        break
                except (BlockingIOError, OSError):
                    break
        time.sleep(0.05)


def figures(exe, body, rounds=9):
    links = body.count(b"\n")
    serve = Serve(body)
    p = program.Program(exe)
    try:
        if p.wait_ping() is None:
            raise RuntimeError("the program did not answer")
        token = p.token()
        t0 = time.perf_counter()
        status, _ = p.api("POST", "/api/link", {"url": serve.url}, timeout=120)
        text = fetch_state(token)
        link_ms = (time.perf_counter() - t0) * 1000
        state = json.loads(text)
        servers = len((state.get("sub") or {}).get("servers") or [])
        times, cpu = [], []
        conn = Connection(token)
        conn.state()
        for _ in range(rounds):
            c0, t0 = p.cpu_ns(), time.perf_counter()
            text = conn.state()
            times.append((time.perf_counter() - t0) * 1000)
            cpu.append((p.cpu_ns() - c0) / 1e6)
        conn.close()
        # A page open: two event streams for a few seconds, then the memory.
        streams = [program.EventStream(token) for _ in range(2)]
        drain(streams, 4)
        rss, anon = p.status("VmRSS"), p.status("RssAnon")
        for x in streams:
            x.close()
        return {"links": links, "servers": servers if status == 200 else 0, "link_ms": link_ms,
                "state_ms": statistics.median(times),
                "state_cpu_ms": statistics.median(cpu), "rounds": rounds, "json_bytes": len(text),
                "rss_kb": rss, "anon_kb": anon}
    finally:
        p.kill()
        serve.close()
