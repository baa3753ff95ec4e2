// The built program started as a user would: its own data and config folders in a temporary
// place, a stand-in site (sign-in, account data and subscriptions) on 127.0.0.1, and a folder first
// on PATH whose "microsoft-edge" and "xdg-open" only write down how they were called.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, copyFileSync, chmodSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { root } from './fixture.mjs';

export const programPath = path.join(root, 'build/native/murn');
export const fakeCorePath = path.join(root, 'build/native/fake_core');
export const uiURL = 'http://127.0.0.1:17862/';

// Share links of a small subscription.
export function subscriptionBody(names) {
  const links = names.map(
    (n, i) => `vless://0b7c8d1e-1111-4222-8333-44445555666${i}@127.0.0.1:${20000 + i}?security=none&type=tcp#${encodeURIComponent(n)}`,
  );
  return Buffer.from(links.join('\n')).toString('base64');
}

// The service's site: "/api/auth/login" answers through `login(body)`, "/api/me" hands out the
// link of "/sub/main", which serves `subNames` with an expiry `days` ahead; "/data" is the body
// of the data check.
export async function startSite() {
  const site = {
    subNames: ['Нидерланды', 'Финляндия'],
    days: 30,
    login: () => ({ status: 200, body: { ok: true } }),
    requests: [],
    url: '',
  };
  const server = http.createServer(async (req, res) => {
    let raw = '';
    for await (const c of req) raw += c;
    site.requests.push({ method: req.method, path: req.url, body: raw });
    if (req.url === '/api/auth/login' && req.method === 'POST') {
      let body = {};
      try {
        body = JSON.parse(raw);
      } catch {}
      const r = site.login(body);
      res.writeHead(r.status, { 'Content-Type': 'application/json', 'Set-Cookie': 'sid=s1; Path=/' });
      res.end(JSON.stringify(r.body));
      return;
    }
    if (req.url === '/api/me') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ subscription: { active: true, connectUrl: site.url + '/sub/main' } }));
      return;
    }
    if (req.url.startsWith('/sub/main')) {
      const expire = Math.floor(Date.now() / 1000) + site.days * 86400 - 600;
      res.writeHead(200, {
        'Content-Type': 'text/plain',
        'Profile-Title': 'MURN',
        'Subscription-Userinfo': `upload=0; download=0; total=0; expire=${expire}`,
      });
      res.end(subscriptionBody(site.subNames));
      return;
    }
    if (req.url === '/data') {
      // The data check's body, fetched through the core.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 65536 });
      res.end(Buffer.alloc(65536, 120));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  site.url = `http://127.0.0.1:${server.address().port}`;
  site.close = () => new Promise((done) => server.close(done));
  return site;
}


// Starts the program and waits until it serves. `withCore` puts the fake core where the program
// looks for an installed core; `coreReadyDelayMs` makes that core print its ready line so much later.
export async function startProgram({ siteURL, withCore = false, coreReadyDelayMs = 0 } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'murn-ui-'));
  const local = path.join(dir, 'local');
  const config = path.join(dir, 'config');
  const bin = path.join(dir, 'bin');
  for (const d of [local, config, bin]) mkdirSync(d, { recursive: true });
  const calls = path.join(dir, 'calls');
  for (const name of ['microsoft-edge', 'xdg-open']) {
    const script = path.join(bin, name);
    writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\t' "$a"; done >> "${calls}.${name}"\necho >> "${calls}.${name}"\n`);
    chmodSync(script, 0o755);
  }
  if (withCore) {
    const coreDir = path.join(local, 'MURN', 'core', '1.12.25');
    mkdirSync(coreDir, { recursive: true });
    copyFileSync(fakeCorePath, path.join(coreDir, 'sing-box'));
    chmodSync(path.join(coreDir, 'sing-box'), 0o755);
  }
  const env = {
    ...process.env,
    PATH: `${bin}:${process.env.PATH}`,
    HOME: dir,
    LOCALAPPDATA: local,
    XDG_CONFIG_HOME: config,
    XDG_DATA_HOME: path.join(dir, 'data'),
    MURN_SITE: siteURL || 'http://127.0.0.1:9',
    MURN_DATA_URL: (siteURL || 'http://127.0.0.1:9') + '/data',
  };
  if (coreReadyDelayMs) env.FAKE_CORE_READY_DELAY_MS = String(coreReadyDelayMs);
  delete env.DISPLAY;
  const child = spawn(programPath, [], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
  const prog = {
    child,
    dir,
    dataDir: path.join(local, 'MURN'),
    exited,
    output: () => output,
    // Lines of arguments the stand-in of `name` was called with.
    calls(name) {
      const f = `${calls}.${name}`;
      return existsSync(f) ? readFileSync(f, 'utf8').split('\n').filter(Boolean).map((l) => l.split('\t').slice(0, -1)) : [];
    },
    // Ends the program as a user would ("/api/quit" stops its core and gives the proxy back), by
    // force when it does not go, and then any core it left behind, so the next test finds the
    // fixed ports free. With `keep` the temporary folder stays for a look inside; a later stop()
    // removes it.
    async stop({ keep = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        try {
          const token = JSON.parse(readFileSync(path.join(local, 'MURN', 'instance.json'), 'utf8')).Token;
          await fetch(uiURL + 'api/quit', { method: 'POST', headers: { 'X-Murn-Token': token }, body: '{}', signal: AbortSignal.timeout(3000) });
          await Promise.race([exited, new Promise((done) => setTimeout(done, 3000))]);
        } catch {}
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
        await exited;
      }
      await new Promise((done) => spawn('pkill', ['-KILL', '-f', dir]).on('exit', done).on('error', done));
      if (!keep) rmSync(dir, { recursive: true, force: true });
    },
  };
  const end = Date.now() + 15000;
  let gone = null;
  exited.then((e) => (gone = e));
  for (;;) {
    if (gone) throw new Error(`program ended before serving (${JSON.stringify(gone)}): ${output}`);
    try {
      const r = await fetch('http://127.0.0.1:17862/ping');
      if ((await r.text()) === 'murn') break;
    } catch {}
    if (Date.now() > end) {
      await prog.stop();
      throw new Error('program does not serve on 127.0.0.1:17862: ' + output);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return prog;
}
