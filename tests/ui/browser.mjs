// Debian's Chromium driven by playwright-core, headless, in the app window's size.
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { root } from './fixture.mjs';

export const screenshotDir = path.join(root, 'build/ui-screenshots');

// `extraArgs` are further Chromium switches (for example --host-resolver-rules).
export async function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.MURN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

// Chromium with a profile kept in `userDataDir`, as the app window keeps its own: a persistent
// context of 460×820 in Russian.
export async function launchProfile(userDataDir) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.MURN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 460, height: 820 },
    locale: 'ru-RU',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A fresh page of 460×820 in Russian; collects page errors and CSP violations in `problems`.
// With `asWindow`, the page is opened by a script as a window of its own (one history entry), the
// way the app window holds it, so that the page may close itself.
// With `clock`, the page's timers run on a clock that only the test moves (page.clock).
export async function openPage(browser, url, { asWindow = false, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 460, height: 820 }, locale: 'ru-RU' });
  let page = await context.newPage();
  if (clock) await context.clock.install();
  if (asWindow) {
    const opener = page;
    [page] = await Promise.all([context.waitForEvent('page'), opener.evaluate((u) => { window.open(u, '_blank', 'popup'); }, url)]);
    await opener.close();
  }
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource|net::ERR/.test(m.text())) page.problems.push(m.text());
  });
  if (asWindow) await page.waitForLoadState();
  else await page.goto(url);
  return page;
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, name + '.png') });
}

// Waits until `fn` returns a truthy value (polling), or fails with `what` after `ms`.
export async function until(fn, what, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
