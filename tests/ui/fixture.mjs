// A stand-in for the program's control server: serves the page from the source tree with a token
// filled in, streams a state object that the test sets, and records every command the page sends.
// Listens on 127.0.0.1 with a port of its own choosing.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
const csp =
  "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'";

// A state object of the program's shape; `over` replaces members (shallowly, "settings" merged).
export function makeState(over = {}) {
  const base = {
    admin: false,
    busy: '',
    carrier: -1,
    check: '',
    configured: true,
    connMode: '',
    coreReady: true,
    dlDone: 0,
    dlTotal: 0,
    error: '',
    flowedAgo: -1,
    log: null,
    ping: 0,
    settings: { subUrl: 'https://murn.example/sub/abc', mode: 'proxy', ruDirect: true, server: -1 },
    site: 'https://murn.example',
    state: '',
    sub: {
      title: 'MURN',
      expire: Math.floor(Date.now() / 1000) + 21 * 86400 - 3600,
      used: 0,
      total: 0,
      servers: [
        { name: 'Нидерланды', proto: 'vless', host: 'nl.example', port: 443, security: 'reality', transport: 'tcp' },
        { name: 'Финляндия', proto: 'trojan', host: 'fi.example', port: 443, security: 'tls', transport: 'ws' },
      ],
      skipped: 0,
      fetched: Math.floor(Date.now() / 1000),
    },
    subError: '',
    uptime: 0,
    version: '1.0.2',
  };
  const { settings, ...rest } = over;
  return { ...base, ...rest, settings: { ...base.settings, ...(settings || {}) } };
}

export async function startFixture({ state = makeState(), tick = 1000 } = {}) {
  const token = 'f'.repeat(16) + '0123456789abcdef';
  const page = readFileSync(path.join(root, 'src/ui/index.html'), 'utf8').replace('{{TOKEN}}', token);
  const logo = readFileSync(path.join(root, 'src/ui/logo.svg'));
  const streams = new Set();
  const handlers = new Map();
  const fx = {
    token,
    state,
    posts: [],     // {path, body} of every command, in arrival order
    url: '',
    // Replaces the state and pushes it to every open stream at once.
    setState(next) {
      fx.state = next;
      for (const res of streams) send(res);
    },
    update(over) {
      fx.setState({ ...fx.state, ...over });
    },
    // handler(body, fx) -> {status, body} | undefined (= 200 {"ok":true}); may be async.
    on(route, handler) {
      handlers.set(route, handler);
    },
    paths() {
      return fx.posts.map((p) => p.path);
    },
    streamCount() {
      return streams.size;
    },
    // Cuts every open stream, as a server restart would.
    dropStreams() {
      for (const res of streams) res.destroy();
    },
    close() {
      for (const res of streams) res.destroy();
      return new Promise((done) => server.close(done));
    },
  };

  function send(res) {
    res.write('data: ' + JSON.stringify(fx.state) + '\n\n');
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', 'Content-Security-Policy': csp });
      res.end(page);
      return;
    }
    if (url.pathname === '/logo.svg') {
      res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
      res.end(logo);
      return;
    }
    if (!url.pathname.startsWith('/api/')) {
      res.writeHead(404).end();
      return;
    }
    const presented = req.headers['x-murn-token'] || (url.pathname === '/api/events' ? url.searchParams.get('t') : '');
    if (presented !== token) {
      res.writeHead(403, { 'Content-Type': 'application/json; charset=utf-8' }).end('{"error":"forbidden"}');
      return;
    }
    if (url.pathname === '/api/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      streams.add(res);
      send(res);
      const timer = tick ? setInterval(() => send(res), tick) : null;
      req.on('close', () => {
        if (timer) clearInterval(timer);
        streams.delete(res);
      });
      return;
    }
    let raw = '';
    for await (const chunk of req) raw += chunk;
    let body = {};
    try {
      body = JSON.parse(raw);
    } catch {
      body = {};
    }
    fx.posts.push({ path: url.pathname, body, method: req.method, type: req.headers['content-type'] });
    const handler = handlers.get(url.pathname);
    const got = handler ? await handler(body, fx) : undefined;
    const reply = got && typeof got === 'object' && got.status ? got : { status: 200, body: { ok: true } };
    res.writeHead(reply.status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  fx.url = `http://127.0.0.1:${server.address().port}/`;
  return fx;
}
