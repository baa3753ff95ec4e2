// The page served by the real program, as a user meets it: first start, sign-in, a pasted link,
// connecting with the stand-in core, logout and quit. Uses the fixed port 17862: run under
// flock /tmp/murn-fixed-ports.lock, one test file at a time.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { launch, openPage, screenshot, until } from './browser.mjs';
import { startProgram, startSite, programPath, fakeCorePath, uiURL } from './program.mjs';

let browser;
let site;
let prog;
let page;

assert.ok(existsSync(programPath), `${programPath} is built`);

before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});
afterEach(async () => {
  const problems = page ? page.problems : [];
  await page?.context().close();
  await prog?.stop();
  await site?.close();
  page = prog = site = null;
  assert.deepEqual(problems, [], 'page errors or blocked content');
});

const text = (sel) => page.locator(sel).innerText();
const visible = (sel) => page.locator(sel).isVisible();
const waitText = (sel, want, ms = 10000) =>
  until(async () => (await page.locator(sel).innerText()) === want, `${sel} to read ${JSON.stringify(want)}`, ms);

async function start(opts = {}) {
  site = await startSite();
  prog = await startProgram({ siteURL: site.url, ...opts });
  page = await openPage(browser, uiURL, { asWindow: opts.asWindow });
  await until(() => visible('#setup').then(async (s) => s || visible('#home')), 'first state', 10000);
}

async function pasteLink() {
  await page.click('#tabLink');
  await page.fill('#subLink', `  ${site.url}/sub/main  `);
  await page.click('#linkBtn');
  await until(() => visible('#home'), 'home screen', 15000);
}

describe('the program', () => {
  test('first start opens the app window and shows the setup screen', async () => {
    await start();
    assert.equal(await visible('#setup'), true);
    assert.equal(await visible('#menuBtn'), false);
    await until(() => prog.calls('microsoft-edge').length > 0, 'the app window to be asked for', 5000);
    assert.deepEqual(prog.calls('microsoft-edge')[0], [
      '--app=http://127.0.0.1:17862/',
      '--user-data-dir=' + path.join(prog.dataDir, 'ui'),
      '--window-size=460,820',
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-features=Translate',
      '--disable-extensions',
    ]);
  });

  test('a wrong password shows the site message', async () => {
    await start();
    site.login = () => ({ status: 401, body: { error: 'Неверный e-mail или пароль' } });
    await page.fill('#email', 'anna@example.com');
    await page.fill('#password', 'nope');
    await page.click('#loginBtn');
    await waitText('#setupErr', 'Неверный e-mail или пароль');
    assert.equal(await visible('#setup'), true);
  });

  test('signing in leads home with the account in the menu', async () => {
    await start();
    await page.fill('#email', 'anna@example.com');
    await page.fill('#password', 'secret');
    await page.click('#loginBtn');
    await until(() => visible('#home'), 'home screen', 15000);
    assert.equal(await page.inputValue('#password'), '');
    await page.click('#menuBtn');
    await waitText('#account', 'Аккаунт: anna@example.com');
  });

  test('a pasted link leads home with the servers and the days left', async () => {
    await start();
    await pasteLink();
    assert.equal(await text('#figure'), '30 дней');
    const options = await page.locator('#server option').evaluateAll((os) => os.map((o) => o.textContent));
    assert.deepEqual(options, ['Автовыбор — самый быстрый', 'Нидерланды', 'Финляндия']);
    assert.equal(await page.inputValue('#server'), '-1');
    await page.selectOption('#server', '1');
    await until(async () => (await (await fetch(uiURL + 'api/state', { headers: { 'X-Murn-Token': await page.evaluate(() => TOKEN) } })).json()).settings.server === 1, 'server saved');
  });

  test('connect with the stand-in core: "Подключение…", then "Защищено" with uptime', async () => {
    assert.ok(existsSync(fakeCorePath), `${fakeCorePath} is built`);
    // The stand-in core holds its ready line back for 1.5 s: the page shows the connecting state.
    await start({ withCore: true, coreReadyDelayMs: 1500 });
    await pasteLink();
    await page.click('[data-mode="proxy"]');
    await page.click('#power');
    await waitText('#status', 'Подключение…');
    await waitText('#status', 'Защищено', 20000);
    assert.match(await text('#line2'), /^\d+:\d\d · браузеры( · (\d+ мс|нет ответа))?$/);
    await waitText('#status', 'Защищено');
    // The uptime counts on: it reaches two seconds while the page shows the connection.
    await page.waitForFunction(
      () => /^0:0[2-9]|^0:[1-9]\d/.test(document.querySelector('#line2').textContent), null,
      { timeout: 6000 });
    assert.equal(await text('#status'), 'Защищено');
    await page.click('#power');
    await waitText('#status', 'Не подключено', 10000);
  });

  test('logout asks, then returns to the setup screen', async () => {
    await start();
    await pasteLink();
    await page.click('#menuBtn');
    page.on('dialog', (d) => d.accept());
    await page.click('#logoutBtn');
    await until(() => visible('#setup'), 'setup screen', 10000);
  });

  test('quit closes the window and ends the program', async () => {
    await start({ asWindow: true });
    await pasteLink();
    await page.click('#menuBtn');
    await screenshot(page, 'menu-program');
    const closed = page.waitForEvent('close', { timeout: 5000 });
    await page.click('#quitBtn');
    await closed;
    const end = await Promise.race([prog.exited, new Promise((r) => setTimeout(() => r('still running'), 5000))]);
    assert.deepEqual(end, { code: 0, signal: null });
    page = null;
  });
});
