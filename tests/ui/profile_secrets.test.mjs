// The sign-in as the user makes it in the app window, whose browser profile lies in the program's
// data folder ("ui"): after it, and after the browser and the program have ended, the password is
// in no file under the data folder, in no line the program printed, and not in the page's state.
// Uses the fixed port 17862: run under flock /tmp/murn-fixed-ports.lock, one test file at a time.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { launchProfile, until } from './browser.mjs';
import { startProgram, startSite, programPath, uiURL } from './program.mjs';

assert.ok(existsSync(programPath), `${programPath} is built`);

let site;
let prog;
let context;
after(async () => {
  await context?.close();
  await prog?.stop();
  await site?.close();
});

function* filesUnder(dir) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) yield* filesUnder(p);
    else if (e.isFile()) yield p;
  }
}

// The password as it might be written: plain, JSON-escaped, URL-encoded, base64, UTF-16.
function spellings(password) {
  return [
    Buffer.from(password),
    Buffer.from(JSON.stringify(password).slice(1, -1)),
    Buffer.from(encodeURIComponent(password)),
    Buffer.from(Buffer.from(password).toString('base64')),
    Buffer.from(password, 'utf16le'),
  ];
}

test('the password is kept nowhere after a sign-in in the app window', async (t) => {
  const password = `Pw-${randomBytes(12).toString('hex')}-zq`;
  site = await startSite();
  site.login = (body) =>
    body.email === 'anna@example.com' && body.password === password
      ? { status: 200, body: { ok: true } }
      : { status: 401, body: { error: 'Неверный e-mail или пароль' } };
  prog = await startProgram({ siteURL: site.url });
  context = await launchProfile(path.join(prog.dataDir, 'ui'));
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(uiURL);
  await page.fill('#email', 'anna@example.com');
  await page.fill('#password', password + 'x');
  await page.click('#loginBtn');
  await until(async () => (await page.locator('#setupErr').innerText()) !== '', 'the wrong password to be refused', 10000);
  await page.fill('#password', password);
  await page.click('#loginBtn');
  await until(() => page.locator('#home').isVisible(), 'home screen', 15000);
  assert.equal(await page.inputValue('#password'), '');
  const state = await page.evaluate(async () => (await fetch('/api/state', { headers: { 'X-Murn-Token': TOKEN } })).text());
  await context.close();
  context = null;
  await prog.stop({ keep: true });

  const forms = spellings(password);
  const found = [];
  const withEmail = []; // the search itself works: the e-mail is kept, in settings.json at least
  let searched = 0;
  for (const f of filesUnder(prog.dir)) {
    if (statSync(f).size > 64 << 20) continue;
    const data = readFileSync(f);
    searched++;
    if (forms.some((s) => data.includes(s))) found.push(path.relative(prog.dir, f));
    if (data.includes('anna@example.com')) withEmail.push(path.relative(prog.dir, f));
  }
  t.diagnostic(`${searched} files searched; the e-mail is in ${withEmail.join(', ')}`);
  assert.ok(searched > 10, `${searched} files searched`);
  assert.ok(withEmail.includes(path.join('local', 'MURN', 'settings.json')), 'settings.json holds the e-mail');
  assert.deepEqual(found, [], 'files holding the password');
  assert.equal(forms.some((s) => Buffer.from(prog.output()).includes(s)), false, 'the program printed the password');
  assert.equal(forms.some((s) => Buffer.from(state).includes(s)), false, 'the state holds the password');
  assert.equal(site.requests.filter((r) => r.path === '/api/auth/login' && r.body.includes(password)).length, 2);
});
