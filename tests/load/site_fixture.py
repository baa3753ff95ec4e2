"""A stand-in for the service's site on 127.0.0.1 (a port of its own): "/api/auth/login" takes
one e-mail and password, "/api/me" hands the signed-in account its subscription link, and
"/sub/main" serves a subscription of share links naming 127.0.0.1. Every request is recorded."""

import base64
import http.server
import json
import threading
import time


def subscription_body(names):
    links = ["vless://0b7c8d1e-1111-4222-8333-44445555666%d@127.0.0.1:%d?security=none&type=tcp#%s"
             % (i, 20000 + i, n) for i, n in enumerate(names)]
    return base64.b64encode("\n".join(links).encode())


class Site:
    def __init__(self, email="anna@example.com", password=None,
                 names=("Netherlands", "Finland", "Sweden")):
        self.email, self.password, self.names = email, password, list(names)
        self.requests = []  # (method, path, body)
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, status, body, ctype="application/json", headers=()):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                for k, v in headers:
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(body)

            def handle_one(self, method):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                with site.lock:
                    site.requests.append((method, self.path, body))
                if self.path == "/api/auth/login" and method == "POST":
                    try:
                        creds = json.loads(body)
                    except ValueError:
                        creds = {}
                    if creds.get("email") == site.email and creds.get("password") == site.password:
                        return self.reply(200, b'{"ok":true}', headers=[
                            ("Set-Cookie", "sid=signed-in; Path=/; HttpOnly")])
                    return self.reply(401, json.dumps(
                        {"error": "Неверный e-mail или пароль"}).encode())
                if self.path == "/api/me":
                    if "sid=signed-in" not in (self.headers.get("Cookie") or ""):
                        return self.reply(401, b'{"error":"unauthorized"}')
                    return self.reply(200, json.dumps({"subscription": {
                        "active": True, "connectUrl": site.url + "/sub/main"}}).encode())
                if self.path.startswith("/sub/main"):
                    expire = int(time.time()) + 30 * 86400
                    return self.reply(200, subscription_body(site.names), "text/plain", [
                        ("Profile-Title", "MURN"),
                        ("Subscription-Userinfo",
                         "upload=0; download=0; total=0; expire=%d" % expire)])
                self.reply(404, b"")

            def do_GET(self):
                self.handle_one("GET")

            def do_POST(self):
                self.handle_one("POST")

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a client killed mid-request (the crash rounds do that) is no error here

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
