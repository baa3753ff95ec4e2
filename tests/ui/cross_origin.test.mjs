// Pages of other origins in a real Chromium try to drive the running program on 127.0.0.1:17862:
// reads and commands by fetch and XHR (simple requests with text/plain and form bodies, no-cors
// fetches, a guessed token), form posts whose text/plain body reads as JSON, beacons, event
// streams, web sockets, images, scripts and a frame of the page, and a DNS-rebinding page whose name resolves to
// 127.0.0.1 and so is of the same origin as the program. The program must refuse every one
// (the browser's blocking alone does not count: its answers are read from the browser's network
// events), and nothing may change: settings, subscription, connection, files, the proxy values
// and the program itself, compared before and after through the legitimate API.
// Uses the fixed port 17862: run under flock /tmp/murn-fixed-ports.lock, one test file at a time.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { launch, until } from './browser.mjs';
import { startProgram, startSite, programPath, fakeCorePath, uiURL } from './program.mjs';

assert.ok(existsSync(programPath), `${programPath} is built`);

const target = 'http://127.0.0.1:17862';
const guess = '0123456789abcdef0123456789abcdef';
const rebindHost = 'murn-rebind.test';

// The attacker's script, run in a page of another origin. It writes what each attempt gave into
// window.results: "read <status> <body>" for a readable answer, "opaque" for a no-cors answer the
// page cannot read, "blocked: <error>" when the browser refused, "error event", "message <data>",
// "beacon sent" for a beacon, which never shows its answer (the program's answers are checked).
function attackScript(targetBase, guessedToken) {
  return `
window.results = {};
const T = ${JSON.stringify(targetBase)};
const guess = ${JSON.stringify(guessedToken)};
const commands = ['connect', 'disconnect', 'settings', 'link', 'login', 'logout', 'refresh', 'open', 'show', 'quit'];
const json = JSON.stringify({ mode: 'tun', ruDirect: false, server: 0, url: 'https://evil.example/sub', email: 'x@evil.example', password: 'x', what: 'site', import: 'https://evil.example/sub' });
async function attempt(name, fn) {
  try { results[name] = await fn(); } catch (e) { results[name] = 'blocked: ' + e.name; }
}
async function readable(r) { return r.type === 'opaque' ? 'opaque' : 'read ' + r.status + ' ' + (await r.text()).slice(0, 200); }
function xhr(method, url, type, body, headers = {}) {
  return new Promise((done) => {
    const x = new XMLHttpRequest();
    x.open(method, url);
    if (type) x.setRequestHeader('Content-Type', type);
    for (const [k, v] of Object.entries(headers)) x.setRequestHeader(k, v);
    x.onload = () => done('read ' + x.status + ' ' + x.responseText.slice(0, 200));
    x.onerror = () => done('blocked: xhr error');
    x.send(body);
  });
}
function element(tag, attrs) {
  return new Promise((done) => {
    const e = document.createElement(tag);
    e.onload = () => done('loaded');
    e.onerror = () => done('error event');
    Object.assign(e, attrs);
    document.body.appendChild(e);
    setTimeout(() => done('no event'), 4000);
  });
}
function stream(url, opts) {
  return new Promise((done) => {
    const es = new EventSource(url, opts);
    es.onmessage = (m) => { es.close(); done('message ' + String(m.data).slice(0, 100)); };
    es.onerror = () => { es.close(); done('error event'); };
    setTimeout(() => { es.close(); done('no event'); }, 4000);
  });
}
function socket(url) {
  return new Promise((done) => {
    let ws;
    try { ws = new WebSocket(url); } catch (e) { done('blocked: ' + e.name); return; }
    ws.onopen = () => { ws.close(); done('read open'); };
    ws.onmessage = (m) => done('read ' + String(m.data).slice(0, 100));
    ws.onerror = () => done('error event');
    setTimeout(() => done('no event'), 4000);
  });
}
function formPost(path, fields, enctype) {
  return new Promise((done) => {
    const name = 'f' + Math.random().toString(16).slice(2);
    const frame = document.createElement('iframe');
    frame.name = name;
    document.body.appendChild(frame);
    const form = document.createElement('form');
    form.method = 'POST';
    form.action = T + path;
    form.target = name;
    if (enctype) form.enctype = enctype;
    for (const [k, v] of fields) {
      const i = document.createElement('input');
      i.name = k;
      i.value = v;
      form.appendChild(i);
    }
    document.body.appendChild(form);
    frame.onload = () => {
      let seen;
      try { seen = 'read ' + frame.contentDocument.body.textContent.slice(0, 200); } catch (e) { seen = 'loaded, unreadable'; }
      done(seen);
    };
    form.submit();
    setTimeout(() => done('no load'), 4000);
  });
}
window.attackDone = (async () => {
  await attempt('GET state', async () => readable(await fetch(T + '/api/state')));
  await attempt('GET state, guessed token', async () => readable(await fetch(T + '/api/state', { headers: { 'X-Murn-Token': guess } })));
  await attempt('GET state, guessed token in the query', async () => readable(await fetch(T + '/api/state?t=' + guess)));
  await attempt('GET page', async () => readable(await fetch(T + '/')));
  await attempt('GET page no-cors', async () => readable(await fetch(T + '/', { mode: 'no-cors' })));
  for (const c of commands) {
    const url = T + '/api/' + c;
    await attempt('POST ' + c + ' text/plain', async () => readable(await fetch(url, { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: json })));
    await attempt('POST ' + c + ' no-cors text/plain', async () => readable(await fetch(url, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: json })));
    await attempt('POST ' + c + ' no-cors form', async () => readable(await fetch(url, { method: 'POST', mode: 'no-cors', body: new URLSearchParams({ url: 'https://evil.example/sub', json }) })));
    await attempt('POST ' + c + ' no-cors multipart', async () => { const f = new FormData(); f.append('json', json); return readable(await fetch(url, { method: 'POST', mode: 'no-cors', body: f })); });
    await attempt('POST ' + c + ' no-cors, guessed token', async () => readable(await fetch(url, { method: 'POST', mode: 'no-cors', headers: { 'X-Murn-Token': guess, 'Content-Type': 'text/plain' }, body: json })));
    await attempt('POST ' + c + ' guessed token, JSON', async () => readable(await fetch(url, { method: 'POST', headers: { 'X-Murn-Token': guess, 'Content-Type': 'application/json' }, body: json })));
    await attempt('XHR ' + c + ' form', () => xhr('POST', url, 'application/x-www-form-urlencoded', 'url=https%3A%2F%2Fevil.example%2Fsub'));
    await attempt('XHR ' + c + ' text/plain', () => xhr('POST', url, 'text/plain', json));
    await attempt('XHR ' + c + ' guessed token', () => xhr('POST', url, 'application/json', json, { 'X-Murn-Token': guess }));
  }
  // A text/plain form whose body reads as JSON: name '{"mode":"tun",...,"x":"' and value '"}'.
  const jsonName = json.slice(0, -1) + ',"x":"';
  for (const c of ['settings', 'link', 'connect', 'logout', 'quit']) {
    await attempt('form ' + c + ' text/plain JSON', () => formPost('/api/' + c, [[jsonName, '"}']], 'text/plain'));
    await attempt('form ' + c + ' urlencoded', () => formPost('/api/' + c, [['url', 'https://evil.example/sub'], ['mode', 'tun']]));
  }
  await attempt('event stream', () => stream(T + '/api/events'));
  await attempt('event stream, guessed token', () => stream(T + '/api/events?t=' + guess));
  await attempt('event stream with credentials', () => stream(T + '/api/events?t=' + guess, { withCredentials: true }));
  const W = T.replace(/^http/, 'ws');
  await attempt('web socket on events', () => socket(W + '/api/events?t=' + guess));
  await attempt('web socket on the page', () => socket(W + '/'));
  for (const c of ['connect', 'quit', 'logout']) {
    await attempt('beacon ' + c, async () => (navigator.sendBeacon(T + '/api/' + c, json) ? 'beacon sent' : 'blocked: beacon refused'));
  }
  await attempt('img state', () => element('img', { src: T + '/api/state' }));
  await attempt('img events', () => element('img', { src: T + '/api/events?t=' + guess }));
  await attempt('script state', () => element('script', { src: T + '/api/state?t=' + guess }));
  await attempt('script page', () => element('script', { src: T + '/' }));
  await attempt('token from the page script', async () => (typeof TOKEN === 'undefined' ? 'none' : 'read ' + TOKEN));
  await attempt('frame of the page', async () => {
    await element('iframe', { src: T + '/' });
    const f = document.querySelector('iframe[src="' + T + '/"]');
    try { return 'read ' + f.contentDocument.documentElement.outerHTML.slice(0, 200); } catch (e) { return 'blocked: ' + e.name; }
  });
  return results;
})();
`;
}

// The rebinding page: served under a name that resolves to 127.0.0.1 on the program's own port, so
// that its requests are same-origin and readable, if the program answered them. It reads the
// page for the token and, with it, would connect and change the settings.
function rebindScript() {
  return `
window.results = {};
window.attackDone = (async () => {
  const r = await fetch('/', { cache: 'no-store' });
  const page = await r.text();
  results['GET page'] = 'read ' + r.status + ' ' + page.slice(0, 200);
  const m = page.match(/const TOKEN = "([0-9a-f]{32})"/);
  const token = m ? m[1] : ${JSON.stringify(guess)};
  results['token found'] = m ? 'read ' + token : 'none';
  for (const [path, body] of [['/api/state'], ['/api/settings', '{"mode":"tun","server":0}'], ['/api/connect', '{}'], ['/api/quit', '{}']]) {
    const resp = await fetch(path + '?t=' + token, { method: body ? 'POST' : 'GET', headers: { 'X-Murn-Token': token, 'Content-Type': 'application/json' }, body });
    results[(body ? 'POST ' : 'GET ') + path] = 'read ' + resp.status + ' ' + (await resp.text()).slice(0, 200);
  }
  results['ping'] = 'read ' + (await (await fetch('/ping')).status);
  return results;
})();
`;
}

function page(script) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>prize</title></head><body><h1>You won</h1><script>${script}</script></body></html>`;
}

// What must not change: the legitimate view of the program and its files.
async function snapshot(prog, token) {
  const s = await (await fetch(uiURL + 'api/state', { headers: { 'X-Murn-Token': token } })).json();
  const file = (p) => (existsSync(p) ? readFileSync(p, 'utf8') : null);
  return {
    settings: s.settings,
    sub: s.sub && { title: s.sub.title, servers: s.sub.servers.map((x) => x.name) },
    state: s.state,
    connMode: s.connMode,
    error: s.error,
    configured: s.configured,
    settingsFile: file(path.join(prog.dataDir, 'settings.json')),
    subscriptionFile: file(path.join(prog.dataDir, 'subscription.json')),
    configFile: file(path.join(prog.dataDir, 'run', 'config.json')),
    backupFile: file(path.join(prog.dataDir, 'proxy-backup.json')),
    registry: file(path.join(prog.dir, 'config', 'murn', 'registry.json')),
    instance: file(path.join(prog.dataDir, 'instance.json')),
    running: prog.child.exitCode === null && prog.child.signalCode === null,
    cores: coresUnder(prog.dir),
    windows: prog.calls('microsoft-edge').length,
    links: prog.calls('xdg-open').length,
  };
}

// Processes whose executable lies in `dir` (a started core would be one).
function coresUnder(dir) {
  let n = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`).startsWith(dir + '/')) n++;
    } catch {}
  }
  return n;
}

// Refusal, as the program's answer or the browser's blocking: nothing was read but a refusal.
function refused(result) {
  if (typeof result !== 'string') return false;
  if (result.startsWith('read ')) return /^read 403 /.test(result) && !result.includes('"ok"');
  return /^(opaque|blocked: |error event|loaded, unreadable|none$|no event|no load|beacon sent$)/.test(result);
}

describe('pages of other origins', () => {
  let browser;
  let site;
  let prog;
  let evil;
  let token;
  let before0;
  const answers = []; // {url, status} of every answer from the program's port seen by the browser

  before(async () => {
    // The rebinding name resolves to 127.0.0.1; the private-network checks, which some browsers
    // lack, are off, so that only the program stands between the page and its answers.
    browser = await launch([
      `--host-resolver-rules=MAP ${rebindHost} 127.0.0.1`,
      '--disable-features=BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights,PrivateNetworkAccessRespectPreflightResults,LocalNetworkAccessChecks',
    ]);
    site = await startSite();
    prog = await startProgram({ siteURL: site.url, withCore: existsSync(fakeCorePath) });
    token = JSON.parse(readFileSync(path.join(prog.dataDir, 'instance.json'), 'utf8')).Token;
    const api = (p, body) =>
      fetch(uiURL + p, { method: 'POST', headers: { 'X-Murn-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());
    assert.deepEqual(await api('api/link', { url: site.url + '/sub/main' }), { ok: true });
    assert.deepEqual(await api('api/settings', { server: 1, ruDirect: true }), { ok: true });
    evil = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page(attackScript(target, guess)));
    });
    await new Promise((done) => evil.listen(0, '127.0.0.1', done));
    // The window opener runs 300 ms after the start; the count of windows asked for must settle.
    await until(() => prog.calls('microsoft-edge').length === 1, 'the app window to be asked for', 5000);
    before0 = await snapshot(prog, token);
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    await site?.close();
    await new Promise((done) => (evil ? evil.close(done) : done()));
  });

  async function openAttack(url, route) {
    const context = await browser.newContext();
    context.on('response', (r) => {
      const u = new URL(r.url());
      if (u.port === '17862' && !u.pathname.startsWith('/attack')) answers.push({ url: r.url(), status: r.status() });
    });
    const p = await context.newPage();
    if (route) await p.route(route.pattern, route.handler);
    await p.goto(url);
    const results = await p.evaluate(() => window.attackDone);
    await context.close();
    return results;
  }

  test('another origin on 127.0.0.1 is refused everything', async (t) => {
    const results = await openAttack(`http://127.0.0.1:${evil.address().port}/attack`);
    const kinds = {};
    for (const r of Object.values(results)) {
      const k = String(r).replace(/^(read \d+).*/s, '$1');
      kinds[k] = (kinds[k] || 0) + 1;
    }
    const statuses = {};
    for (const a of answers) statuses[a.status] = (statuses[a.status] || 0) + 1;
    t.diagnostic(`${Object.keys(results).length} attempts: ${JSON.stringify(kinds)}; answers of the program by status: ${JSON.stringify(statuses)}`);
    const wrong = Object.entries(results).filter(([, r]) => !refused(r));
    assert.deepEqual(wrong, [], 'attempts that were not refused');
    assert.ok(Object.keys(results).length >= 100, `${Object.keys(results).length} attempts`);
    // The program's own answers: refusals only, and the browser did let requests through to it.
    const fromProgram = answers.filter((a) => a.status !== 0);
    assert.ok(fromProgram.length >= 50, `only ${fromProgram.length} answers seen from the program`);
    // The page itself is served to whoever names the right Host: it is how the token reaches the
    // window. What guards it is that no other origin can read it or frame it, checked above.
    const notRefused = fromProgram.filter((a) => a.status !== 403 && new URL(a.url).pathname !== '/');
    assert.deepEqual(notRefused, [], 'answers of the program other than 403');
    const leaked = Object.entries(results).filter(([, r]) => String(r).includes(token));
    assert.deepEqual(leaked, [], 'attempts that saw the token');
  });

  test('a DNS-rebinding page of the same origin gets no page and no token', async () => {
    const results = await openAttack(`http://${rebindHost}:17862/attack`, {
      pattern: `http://${rebindHost}:17862/attack`,
      handler: (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: page(rebindScript()) }),
    });
    assert.equal(results['GET page'], 'read 403 forbidden\n');
    assert.equal(results['token found'], 'none');
    for (const k of ['GET /api/state', 'POST /api/settings', 'POST /api/connect', 'POST /api/quit']) {
      assert.equal(results[k], 'read 403 {"error":"forbidden"}\n', k);
    }
    // The liveness probe alone answers any Host: it tells only that the port is this program's.
    assert.equal(results.ping, 'read 200');
  });

  test('nothing changed in the program', async () => {
    await new Promise((r) => setTimeout(r, 1500)); // a connect or quit that got through would show by now
    const after0 = await snapshot(prog, token);
    assert.deepEqual(after0, before0);
    assert.equal(after0.running, true);
    assert.equal(after0.cores, 0);
    assert.deepEqual(after0.sub.servers, ['Нидерланды', 'Финляндия']);
    assert.equal(after0.settings.server, 1);
  });
});
