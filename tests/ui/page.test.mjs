// The page in a real browser against a scripted stand-in of the control server: every screen,
// text and command as a user meets them.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startFixture, makeState } from './fixture.mjs';
import { launch, openPage, screenshot, until } from './browser.mjs';

const now = () => Math.floor(Date.now() / 1000);
const one = [{ name: 'Германия', proto: 'vless', host: 'de.example', port: 443, security: 'tls', transport: 'tcp' }];

let browser;
let fx;
let page;

before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function open(state, opts = {}) {
  const { asWindow, clock, ...fixtureOpts } = opts;
  fx = await startFixture({ state, ...fixtureOpts });
  page = await openPage(browser, fx.url, { asWindow, clock });
  return page;
}

afterEach(async () => {
  const problems = page ? page.problems : [];
  await page?.context().close();
  await fx?.close();
  page = null;
  fx = null;
  assert.deepEqual(problems, [], 'page errors or blocked content');
});

const text = (sel) => page.locator(sel).innerText();
const visible = (sel) => page.locator(sel).isVisible();
const waitText = (sel, want) =>
  until(async () => (await page.locator(sel).innerText()) === want, `${sel} to read ${JSON.stringify(want)}`);
const waitPosts = (n) => until(() => fx.posts.length >= n, `${n} commands`);

describe('rules evaluated in the page', () => {
  beforeEach(async () => open(makeState()));

  test('plural picks день / дня / дней', async () => {
    const rows = [
      [1, 'день'], [21, 'день'], [101, 'день'],
      [2, 'дня'], [3, 'дня'], [4, 'дня'], [22, 'дня'],
      [5, 'дней'], [11, 'дней'], [12, 'дней'], [14, 'дней'], [111, 'дней'], [0, 'дней'], [-1, 'день'],
    ];
    for (const [n, want] of rows) {
      const got = await page.evaluate((n) => plural(n, 'день', 'дня', 'дней'), n);
      assert.equal(got, want, `plural(${n})`);
    }
  });

  test('fmtTime writes m:ss and h:mm:ss', async () => {
    const rows = [[0, '0:00'], [9, '0:09'], [65, '1:05'], [600, '10:00'], [3599, '59:59'], [3600, '1:00:00'], [3725, '1:02:05'], [90061, '25:01:01']];
    for (const [s, want] of rows) {
      assert.equal(await page.evaluate((s) => fmtTime(s), s), want, `fmtTime(${s})`);
    }
  });
});

describe('setup screen', () => {
  test('not configured shows the setup screen with the e-mail form', async () => {
    await open(makeState({ configured: false, sub: null, settings: { subUrl: '' } }));
    await until(() => visible('#setup'), 'setup screen');
    assert.equal(await text('#setup h1'), 'Добро пожаловать');
    assert.equal(await visible('#home'), false);
    assert.equal(await visible('#menuBtn'), false);
    assert.equal(await visible('#mailForm'), true);
    assert.equal(await visible('#linkForm'), false);
    assert.equal(await visible('#setupErr'), false);
    assert.equal(await page.locator('#password').getAttribute('placeholder'), 'Пароль от сайта');
    assert.equal(await page.title(), 'MURN ORBENT');
    await screenshot(page, 'setup');
  });

  test('a stored link without a subscription still shows the setup screen', async () => {
    await open(makeState({ configured: true, sub: null }));
    await until(() => visible('#setup'), 'setup screen');
    assert.equal(await visible('#home'), false);
  });

  test('a wrong password shows the site message; the button reads "Входим…" meanwhile', async () => {
    await open(makeState({ configured: false, sub: null }));
    let release;
    fx.on('/api/login', () => new Promise((r) => { release = () => r({ status: 400, body: { error: 'Неверный e-mail или пароль' } }); }));
    await page.fill('#email', 'user@example.com');
    await page.fill('#password', ' wrong pass ');
    await page.click('#loginBtn');
    await waitPosts(1);
    assert.equal(await text('#loginBtn'), 'Входим…');
    assert.equal(await page.locator('#loginBtn').isDisabled(), true);
    release();
    await waitText('#setupErr', 'Неверный e-mail или пароль');
    assert.equal(await text('#loginBtn'), 'Войти');
    assert.equal(await page.locator('#loginBtn').isDisabled(), false);
    assert.deepEqual(fx.posts[0], { path: '/api/login', body: { email: 'user@example.com', password: ' wrong pass ' }, method: 'POST', type: 'application/json' });
    assert.equal(await page.inputValue('#password'), ' wrong pass ', 'password kept after a failure');

    // The next attempt empties the error box first; success empties the password field.
    fx.on('/api/login', () => new Promise((r) => setTimeout(() => r(undefined), 300)));
    await page.click('#loginBtn');
    await waitPosts(2);
    assert.equal(await visible('#setupErr'), false);
    await until(async () => (await page.inputValue('#password')) === '', 'password emptied');
    assert.equal(await visible('#setup'), true, 'screen changes only with the next state');
  });

  test('a status without a message reads "Ошибка N"', async () => {
    await open(makeState({ configured: false, sub: null }));
    fx.on('/api/login', () => ({ status: 502, body: 'Bad gateway' }));
    await page.click('#loginBtn');
    await waitText('#setupErr', 'Ошибка 502');
  });

  test('a pasted link is sent trimmed and the next state leads home', async () => {
    await open(makeState({ configured: false, sub: null, settings: { subUrl: '' } }));
    await page.click('#tabLink');
    assert.equal(await visible('#linkForm'), true);
    assert.equal(await visible('#mailForm'), false);
    assert.equal(await text('#linkForm .hint'), 'Где взять: сайт → Личный кабинет → «Подключение» → «Копировать».');
    fx.on('/api/link', (body) => {
      if (!body.url.startsWith('https://')) {
        return { status: 400, body: { error: 'Вставьте ссылку подписки из личного кабинета (начинается с https://)' } };
      }
      setTimeout(() => fx.setState(makeState()), 50);
    });
    await page.fill('#subLink', 'ftp://nope');
    await page.press('#subLink', 'Enter');
    await waitText('#setupErr', 'Вставьте ссылку подписки из личного кабинета (начинается с https://)');
    await page.fill('#subLink', '  https://murn.example/sub/abc  ');
    await page.click('#linkBtn');
    await until(() => visible('#home'), 'home screen');
    assert.deepEqual(fx.posts.map((p) => p.body), [{ url: 'ftp://nope' }, { url: 'https://murn.example/sub/abc' }]);
    assert.equal(await visible('#setup'), false);
    assert.equal(await visible('#menuBtn'), true);
  });

  test('the note buttons open the cabinet and the registration', async () => {
    await open(makeState({ configured: false, sub: null }));
    assert.match(await text('#setup .note'), /Входите через Google или Яндекс\? Откройте личный кабинет и нажмите «MURN для Windows» — программа получит подписку сама\./);
    await page.click('#setup [data-open="cabinet"]');
    await page.click('#setup [data-open="register"]');
    await waitPosts(2);
    assert.deepEqual(fx.posts.map((p) => [p.path, p.body.what]), [['/api/open', 'cabinet'], ['/api/open', 'register']]);
  });
});

describe('power button', () => {
  test('connect: "Подключение…", then "Защищено" with uptime, mode and ping', async () => {
    await open(makeState({ state: 'off' }));
    await waitText('#status', 'Не подключено');
    assert.equal(await text('#line2'), 'Нажмите, чтобы включить VPN');
    assert.equal(await page.getAttribute('#power', 'aria-label'), 'Подключить');
    assert.equal(await text('#figure'), '21 день');
    await screenshot(page, 'home-off');
    fx.on('/api/connect', () => {
      fx.update({ state: 'starting' });
      setTimeout(() => fx.update({ state: 'on', check: 'passed', carrier: 0, connMode: 'proxy', uptime: 65, ping: 42 }), 400);
    });
    await page.click('#power');
    await waitText('#status', 'Подключение…');
    assert.equal(await text('#line2'), 'Запускаем защиту');
    assert.match(await page.getAttribute('#power', 'class'), /starting/);
    await waitText('#status', 'Защищено');
    assert.equal(await text('#line2'), '1:05 · браузеры · 42 мс');
    assert.equal(await page.getAttribute('#power', 'aria-label'), 'Отключить');
    assert.equal(await page.locator('#status').evaluate((e) => getComputedStyle(e).color), 'rgb(11, 122, 104)');
    await screenshot(page, 'home-on');
    assert.deepEqual(fx.paths(), ['/api/connect']);

    fx.update({ connMode: 'tun', uptime: 3725, ping: -1 });
    await waitText('#line2', '1:02:05 · весь трафик · нет ответа');
    fx.update({ ping: 0 });
    await waitText('#line2', '1:02:05 · весь трафик');

    await page.waitForTimeout(700); // the guard of the first click has passed
    fx.on('/api/disconnect', () => fx.update({ state: 'off', uptime: 0 }));
    await page.click('#power');
    await waitText('#status', 'Не подключено');
    assert.deepEqual(fx.paths(), ['/api/connect', '/api/disconnect']);
  });

  test('"Защищено" only while data flows: checking, a failed chosen server, switching, none left', async () => {
    // A chosen server: the first check runs, then it passes, then data stops.
    await open(makeState({ state: 'on', check: 'checking', carrier: 1, connMode: 'proxy', uptime: 3, ping: 6, settings: { server: 1 } }));
    await waitText('#status', 'Проверяем связь…');
    assert.equal(await text('#line2'), '0:03 · браузеры · 6 мс');
    assert.equal(await text('#carrier'), 'Сервер: Финляндия');
    assert.equal(await visible('#autoOffer'), false);
    assert.equal(await page.getAttribute('#power', 'aria-label'), 'Отключить');
    fx.update({ check: 'passed' });
    await waitText('#status', 'Защищено');
    fx.update({ check: 'failed' });
    await waitText('#status', 'Сервер не передаёт данные');
    assert.equal(await page.locator('#status').evaluate((e) => getComputedStyle(e).color), 'rgb(180, 35, 24)');
    assert.equal(await text('#carrier'), 'Сервер: Финляндия', 'the choice is kept');
    assert.equal(await visible('#autoOffer'), true);
    await screenshot(page, 'home-no-data');

    // The offer switches to the automatic choice and reconnects.
    fx.on('/api/disconnect', () => fx.update({ state: 'off' }));
    fx.on('/api/connect', () => fx.update({ state: 'on', check: 'checking', carrier: -1, settings: { ...fx.state.settings, server: -1 } }));
    await page.click('#autoOffer');
    await waitPosts(3);
    assert.deepEqual(fx.posts.map((p) => [p.path, p.body.server]), [['/api/settings', -1], ['/api/disconnect', undefined], ['/api/connect', undefined]]);
    await waitText('#status', 'Проверяем связь…');
    assert.equal(await visible('#carrier'), false, 'the automatic choice has not named its server yet');

    // The automatic choice moves the traffic on, names the server that carries it, or finds none.
    fx.update({ check: 'switching', carrier: 1 });
    await waitText('#status', 'Сервер не передаёт данные — переключаемся');
    assert.equal(await visible('#autoOffer'), false);
    fx.update({ check: 'passed', carrier: 0 });
    await waitText('#status', 'Защищено');
    assert.equal(await text('#carrier'), 'Сервер: Нидерланды');
    fx.update({ check: 'failed', carrier: -1 });
    await waitText('#status', 'Ни один сервер не передаёт данные');
    assert.equal(await visible('#autoOffer'), false);
    fx.update({ state: 'off', check: '', carrier: -1 });
    await waitText('#status', 'Не подключено');
    assert.equal(await visible('#carrier'), false);
  });

  test('starting in mode tun without rights asks to confirm the Windows prompt; a click stops it', async () => {
    await open(makeState({ state: 'starting', settings: { mode: 'tun' }, admin: false }));
    await waitText('#line2', 'Подтвердите запрос Windows');
    fx.update({ admin: true });
    await waitText('#line2', 'Запускаем защиту');
    await page.click('#power');
    await waitPosts(1);
    assert.deepEqual(fx.paths(), ['/api/disconnect']);
  });

  test('quick clicks send one command; the guard lasts 600 ms after the reply', async () => {
    await open(makeState({ state: 'off' }), { clock: true });
    await waitText('#status', 'Не подключено');
    let release;
    fx.on('/api/connect', () => new Promise((r) => { release = r; }));
    await page.click('#power');
    await waitPosts(1);
    await page.click('#power');
    await page.click('#power');
    await page.clock.pauseAt(Date.now() + 1000); // from here on only the test moves the page's time
    const replied = page.waitForResponse('**/api/connect');
    release(undefined);
    await replied;
    await new Promise((r) => setTimeout(r, 300)); // the reply is read; the page's clock stands still
    await page.click('#power');
    await page.clock.runFor(590);
    await page.click('#power');
    assert.equal(fx.posts.length, 1, 'clicks within 600 ms after the reply');
    await page.clock.runFor(20);
    await page.click('#power');
    await waitPosts(2);
  });

  test('the core error shows in the connection box; a command error too until the next state', async () => {
    await open(makeState({ state: 'error', error: 'Ядро завершилось с ошибкой' }), { tick: 0 });
    await waitText('#connErr', 'Ядро завершилось с ошибкой');
    assert.equal(await text('#status'), 'Не подключено');
    fx.update({ state: 'off', error: '' });
    await until(async () => !(await visible('#connErr')), 'error box hidden');
    fx.on('/api/connect', () => ({ status: 400, body: { error: 'нет связи' } }));
    await page.click('#power');
    await waitText('#connErr', 'нет связи');
    fx.update({ uptime: 0 });
    await until(async () => !(await visible('#connErr')), 'replaced by the next state');
  });

  test('Enter on the focused power button connects; the focus ring is the lighter blue', async () => {
    await open(makeState({ state: 'off' }));
    await waitText('#status', 'Не подключено');
    await page.focus('#power');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    const ring = await page.locator('#power').evaluate((e) => [e === document.activeElement, getComputedStyle(e).outlineColor, getComputedStyle(e).outlineStyle]);
    assert.deepEqual(ring, [true, 'rgb(61, 92, 240)', 'solid']);
    await page.keyboard.press('Enter');
    await waitPosts(1);
    assert.deepEqual(fx.paths(), ['/api/connect']);
  });
});

describe('look at 460×820', () => {
  test('glass cards, colour discs, round power button, one column', async () => {
    await open(makeState({ state: 'off' }));
    await until(() => visible('#home'), 'home');
    const look = await page.evaluate(() => {
      const cs = (el) => getComputedStyle(el);
      const card = document.querySelector('#home .card');
      const power = document.getElementById('power').getBoundingClientRect();
      return {
        background: cs(document.body).backgroundColor,
        discs: [...document.querySelectorAll('.disc')].map((d) => [d.offsetWidth, cs(d).backgroundColor, cs(d).filter, cs(d).opacity]),
        card: [cs(card).borderTopLeftRadius, cs(card).paddingTop, cs(card).backgroundColor, cs(card).backdropFilter],
        bar: cs(document.querySelector('.bar')).borderTopLeftRadius,
        power: [Math.round(power.width), Math.round(power.height), cs(document.getElementById('power')).borderTopLeftRadius],
        overflow: document.documentElement.scrollWidth - innerWidth,
        font: cs(document.body).fontFamily.split(',')[0],
        select: cs(document.body).userSelect,
      };
    });
    assert.deepEqual(look, {
      background: 'rgb(236, 238, 255)',
      discs: [
        [340, 'rgb(168, 150, 250)', 'blur(70px)', '0.85'],
        [300, 'rgb(240, 166, 216)', 'blur(70px)', '0.85'],
        [360, 'rgb(127, 214, 208)', 'blur(70px)', '0.85'],
        [260, 'rgb(127, 156, 245)', 'blur(70px)', '0.85'],
      ],
      card: ['24px', '18px', 'rgba(255, 255, 255, 0.62)', 'blur(18px)'],
      bar: '22px',
      power: [180, 180, '50%'],
      overflow: 0,
      font: '"Segoe UI Variable Text"',
      select: 'none',
    });
  });
});

describe('keyboard', () => {
  test('Tab walks the home screen in reading order; Enter opens and closes the menu', async () => {
    await open(makeState({ state: 'off' }));
    await until(() => visible('#home'), 'home');
    const order = [];
    for (let i = 0; i < 7; i++) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => {
        const e = document.activeElement;
        return e.id || e.dataset.mode || e.dataset.open || e.tagName;
      }));
    }
    assert.deepEqual(order, ['menuBtn', 'power', 'buy', 'server', 'tun', 'proxy', 'ruSwitch']);
    await page.keyboard.press('Space');
    await waitPosts(1);
    assert.deepEqual(fx.posts[0].body, { ruDirect: false });
    await page.focus('#menuBtn');
    await page.keyboard.press('Enter');
    await until(() => visible('#menu'), 'menu');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'doneBtn');
    await page.keyboard.press('Enter');
    await until(() => visible('#home'), 'home again');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'menuBtn');
  });

  test('the tabs of the setup screen follow the arrow keys', async () => {
    await open(makeState({ configured: false, sub: null }));
    await until(() => visible('#setup'), 'setup');
    await page.focus('#tabMail');
    await page.keyboard.press('ArrowRight');
    assert.equal(await visible('#linkForm'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tabLink');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await visible('#mailForm'), true);
  });

  test('while the overlay shows, the screen behind it takes no input', async () => {
    await open(makeState({ state: 'off', busy: 'download', dlDone: 0, dlTotal: 0 }));
    await until(() => visible('#overlay'), 'overlay');
    await page.locator('#power').click({ force: true, timeout: 1000 }).catch(() => {});
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300); // a command that got through would be posted by now
    assert.deepEqual(fx.posts, []);
  });
});

describe('mode and Russian sites', () => {
  test('while connected a mode change sends settings, disconnect, connect in that order', async () => {
    await open(makeState({ state: 'on', check: 'passed', connMode: 'proxy', uptime: 5 }));
    await waitText('#status', 'Защищено');
    assert.equal(await page.getAttribute('[data-mode="proxy"]', 'aria-pressed'), 'true');
    await page.click('[data-mode="proxy"]'); // the highlighted one: nothing
    fx.on('/api/disconnect', () => new Promise((r) => setTimeout(() => r(undefined), 150)));
    await page.click('[data-mode="tun"]');
    await waitPosts(3);
    assert.deepEqual(fx.posts.map((p) => [p.path, p.body]), [
      ['/api/settings', { mode: 'tun' }],
      ['/api/disconnect', {}],
      ['/api/connect', {}],
    ]);
  });

  test('while disconnected (or starting) only the settings are sent', async () => {
    await open(makeState({ state: 'off', settings: { mode: 'tun', ruDirect: true } }));
    await waitText('#status', 'Не подключено');
    assert.equal(await page.getAttribute('[data-mode="tun"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('#ruSwitch', 'aria-checked'), 'true');
    await page.click('[data-mode="proxy"]');
    await page.click('#ruSwitch');
    fx.update({ state: 'starting' });
    await waitText('#status', 'Подключение…');
    await page.click('[data-mode="proxy"]');
    await waitPosts(3);
    await page.waitForTimeout(300); // and no more come: no disconnect, no connect
    assert.deepEqual(fx.posts.map((p) => [p.path, p.body]), [
      ['/api/settings', { mode: 'proxy' }],
      ['/api/settings', { ruDirect: false }],
      ['/api/settings', { mode: 'proxy' }],
    ]);
  });

  test('the Russian-sites switch while connected reconnects; a mode error shows in the box', async () => {
    await open(makeState({ state: 'on', check: 'passed', settings: { ruDirect: false } }), { tick: 0 });
    await waitText('#status', 'Защищено');
    await page.click('#ruSwitch');
    await waitPosts(3);
    assert.deepEqual(fx.posts.map((p) => [p.path, p.body]), [
      ['/api/settings', { ruDirect: true }],
      ['/api/disconnect', {}],
      ['/api/connect', {}],
    ]);
    fx.on('/api/settings', () => ({ status: 400, body: { error: 'не сохранено' } }));
    await page.click('[data-mode="tun"]');
    await waitText('#connErr', 'не сохранено');
    assert.equal(fx.posts.length, 4, 'no reconnect after a failed change');
  });
});

describe('subscription card and server list', () => {
  test('several servers: automatic choice first, the saved one selected, a change is sent as a number', async () => {
    await open(makeState({ settings: { server: 1 } }), { tick: 200 });
    await until(() => visible('#home'), 'home');
    const options = () => page.locator('#server option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(await options(), [['-1', 'Автовыбор — самый быстрый'], ['0', 'Нидерланды'], ['1', 'Финляндия']]);
    assert.equal(await page.inputValue('#server'), '1');
    // The list is not rebuilt by the periodic events.
    await page.locator('#server option').first().evaluate((o) => { o.dataset.mark = 'kept'; });
    await page.waitForTimeout(700); // three periodic events come meanwhile
    assert.equal(await page.locator('#server option').first().getAttribute('data-mark'), 'kept');
    await page.selectOption('#server', '0');
    await waitPosts(1);
    assert.deepEqual(fx.posts[0].body, { server: 0 });
    // A new saved index rebuilds it.
    fx.setState(makeState({ settings: { server: -1 } }));
    await until(async () => (await page.inputValue('#server')) === '-1', 'automatic choice selected');
    assert.equal(await page.locator('#server option').first().getAttribute('data-mark'), null);
  });

  test('one server: only that server, selected, no automatic choice', async () => {
    const st = makeState({ settings: { server: -1 } });
    st.sub.servers = one;
    await open(st);
    await until(() => visible('#home'), 'home');
    const opts = await page.locator('#server option').evaluateAll((os) => os.map((o) => [o.value, o.textContent, o.selected]));
    assert.deepEqual(opts, [['0', 'Германия', true]]);
  });

  test('a saved index that matches no option leaves the list without a selection', async () => {
    await open(makeState({ settings: { server: 7 } }));
    await until(() => visible('#home'), 'home');
    assert.equal(await page.locator('#server').evaluate((s) => s.selectedIndex), -1);
  });

  const subRows = [
    { name: 'active, 21 days', expire: () => now() + 20 * 86400 + 60, figure: '21 день', line: /^до \d{1,2} [а-я]+ \d{4}/, pill: 'активна', bad: false },
    { name: 'active, 2 days', expire: () => now() + 86400 + 60, figure: '2 дня', line: /^до /, pill: 'активна', bad: false },
    { name: 'less than a day counts as 1', expire: () => now() + 3600, figure: '1 день', line: /^до /, pill: 'активна', bad: false },
    { name: 'expired', expire: () => now() - 86400, figure: 'Истекла', line: /^закончилась \d{1,2} [а-я]+ \d{4}/, pill: 'не активна', bad: true },
    { name: 'unlimited', expire: () => 0, figure: '∞', line: /^срок не указан$/, pill: 'активна', bad: false },
  ];
  for (const row of subRows) {
    test(`subscription ${row.name}`, async () => {
      const st = makeState();
      st.sub.expire = row.expire();
      await open(st);
      await until(() => visible('#home'), 'home');
      assert.equal(await text('#figure'), row.figure, row.name);
      assert.match(await text('#until'), row.line, row.name);
      assert.equal(await text('#pill'), row.pill, row.name);
      const bg = await page.locator('#pill').evaluate((e) => getComputedStyle(e).backgroundColor);
      assert.equal(bg, row.bad ? 'rgb(253, 228, 225)' : 'rgb(217, 243, 238)', row.name);
    });
  }

  test('the expiry date is written in the long Russian form', async () => {
    const st = makeState();
    st.sub.expire = Date.UTC(2031, 0, 15, 12) / 1000;
    await open(st);
    await until(() => visible('#home'), 'home');
    assert.match(await text('#until'), /^до 15 января 2031/);
  });

  test('the provider\'s notices one a line and its announcement as plain text, line breaks kept', async () => {
    const st = makeState();
    st.sub.notices = ['Приложение не поддерживается', '<b>Подписка</b> истекает 01.02', '', 7];
    st.sub.announce = 'Скидка 20%\n<img src=x onerror="window.hacked=1">\nКод: MURN';
    await open(st);
    await until(() => visible('#announce'), 'announcement');
    assert.deepEqual(await page.locator('#notices > div').allInnerTexts(), ['Приложение не поддерживается', '<b>Подписка</b> истекает 01.02']);
    assert.equal(await text('#announce'), 'Скидка 20%\n<img src=x onerror="window.hacked=1">\nКод: MURN');
    assert.equal(await page.locator('#announce img, #notices b').count(), 0, 'no markup of the provider');
    assert.equal(await page.evaluate(() => window.hacked), undefined);
    await screenshot(page, 'home-provider-says');

    // Bounded on the page too; a state without them hides both boxes.
    const long = makeState();
    long.sub.notices = Array.from({ length: 30 }, (_, i) => 'заметка ' + i + ' ' + 'ж'.repeat(400));
    long.sub.announce = '😀'.repeat(1500);
    fx.setState(long);
    await until(async () => (await page.locator('#notices > div').count()) === 20, 'twenty notices');
    assert.equal(Array.from(await page.locator('#notices > div').first().innerText()).length, 301);
    await until(async () => (await text('#announce')) === '😀'.repeat(1000) + '…', 'announcement cut, never inside a character');
    const box = await page.locator('#announce').evaluate((e) => [e.clientHeight <= 150, getComputedStyle(e).overflowY]);
    assert.deepEqual(box, [true, 'auto']);
    fx.setState(makeState());
    await until(async () => !(await visible('#announce')), 'announcement hidden');
    assert.equal(await visible('#notices'), false);
  });

  const skippedRows = [
    {
      name: 'by reason in their order',
      sub: { skipped: 3, skippedBy: [{ reason: 'xhttp', count: 2 }, { reason: 'шифрование VLESS', count: 1 }], notices: ['не сервер'] },
      line: 'пропущено 3 из 5: xhttp — 2, шифрование VLESS — 1',
    },
    { name: 'without reasons', sub: { skipped: 1 }, line: 'пропущено 1 из 3' },
    { name: 'nothing skipped', sub: { skipped: 0, skippedBy: [] }, line: null },
  ];
  for (const row of skippedRows) {
    test(`the skipped line: ${row.name}`, async () => {
      const st = makeState();
      Object.assign(st.sub, row.sub);
      await open(st);
      await until(() => visible('#home'), 'home');
      if (row.line === null) {
        assert.equal(await visible('#skipped'), false, row.name);
      } else {
        assert.equal(await text('#skipped'), row.line, row.name);
      }
      if (row.sub.skippedBy?.length) await screenshot(page, 'home-skipped');
    });
  }

  test('a refresh refused for the device limit reads as the provider\'s sentence', async () => {
    await open(makeState({ subError: 'достигнут предел устройств подписки: Отключите старый телефон\nв личном кабинете' }));
    await waitText('#subErr', 'Достигнут предел устройств подписки: Отключите старый телефон\nв личном кабинете');
    fx.update({ subError: 'достигнут предел устройств подписки — отключите лишнее устройство в личном кабинете провайдера' });
    await waitText('#subErr', 'Достигнут предел устройств подписки — отключите лишнее устройство в личном кабинете провайдера');
    await screenshot(page, 'home-device-limit');
  });

  test('a failed refresh is shown; "Продлить" opens the purchase page', async () => {
    await open(makeState({ subError: 'сервер подписки не ответил' }));
    await waitText('#subErr', 'Не удалось обновить подписку: сервер подписки не ответил');
    await page.click('text=Продлить');
    await waitPosts(1);
    assert.deepEqual(fx.posts[0].body, { what: 'buy' });
  });
});

describe('download overlay', () => {
  const rows = [
    { name: 'over the setup screen', over: { configured: false, sub: null }, done: 0, total: -1, pct: '0%' },
    { name: 'over home, a quarter', over: {}, done: 50, total: 200, pct: '25%' },
    { name: 'rounded', over: {}, done: 2, total: 3, pct: '67%' },
  ];
  for (const row of rows) {
    test(`shows the percentage ${row.name}`, async () => {
      await open(makeState({ ...row.over, busy: 'download', dlDone: row.done, dlTotal: row.total }));
      await until(() => visible('#overlay'), 'overlay');
      assert.equal(await text('#dlTitle'), 'Устанавливаем ядро VPN');
      assert.equal(await text('#dlPct'), row.pct, row.name);
      const width = await page.locator('#dlFill').evaluate((e) => e.style.width);
      assert.equal(width, row.pct, row.name);
      assert.equal(await visible(row.over.configured === false ? '#setup' : '#home'), true);
      if (row.pct === '25%') await screenshot(page, 'download');
    });
  }

  test('disappears when the download is over', async () => {
    await open(makeState({ busy: 'download', dlDone: 1, dlTotal: 2 }));
    await waitText('#dlPct', '50%');
    fx.update({ busy: '' });
    await until(async () => !(await visible('#overlay')), 'overlay hidden');
  });
});

describe('menu', () => {
  async function openMenu(state, opts) {
    await open(state, opts);
    await until(() => visible('#menuBtn'), 'menu button');
    assert.equal(await page.getAttribute('#menuBtn', 'title'), 'Настройки');
    await page.click('#menuBtn');
    await until(() => visible('#menu'), 'menu');
    assert.equal(await visible('#home'), false);
  }

  test('account line, footer and the log box', async () => {
    await openMenu(makeState({ settings: { email: 'anna@example.com' }, coreReady: false, log: null }));
    assert.equal(await text('#account'), 'Аккаунт: anna@example.com');
    assert.equal(await text('#footer'), 'MURN ORBENT для Windows 1.0.2 · ядро будет скачано при подключении');
    assert.equal(await visible('#log'), false);
    await page.click('#logBtn');
    assert.equal(await text('#logBtn'), 'Скрыть журнал');
    assert.equal(await text('#log'), 'Журнал пуст');
    await screenshot(page, 'menu');
    fx.setState(makeState({ coreReady: true, log: ['sing-box started', 'inbound/mixed: <tcp>'] }));
    await waitText('#log', 'sing-box started\ninbound/mixed: <tcp>');
    assert.equal(await text('#account'), 'Подключено по ссылке подписки');
    assert.equal(await text('#footer'), 'MURN ORBENT для Windows 1.0.2 · ядро установлено');
    const style = await page.locator('#log').evaluate((e) => [getComputedStyle(e).fontSize, getComputedStyle(e).maxHeight]);
    assert.deepEqual(style, ['11.5px', '220px']);
    await page.click('#logBtn');
    assert.equal(await text('#logBtn'), 'Показать журнал');
    assert.equal(await visible('#log'), false);
    await page.click('#doneBtn');
    await until(() => visible('#home'), 'home again');
  });

  test('refresh: disabled, "Подписка обновлена" for 2.5 s, then its own label; an error as the label', async () => {
    await openMenu(makeState(), { clock: true });
    await page.clock.pauseAt(Date.now() + 1000); // only the test moves the page's time
    await page.click('#refreshBtn');
    await waitText('#refreshBtn', 'Подписка обновлена');
    assert.equal(await page.locator('#refreshBtn').isDisabled(), true);
    await page.clock.runFor(2400);
    assert.equal(await text('#refreshBtn'), 'Подписка обновлена', 'still shown within 2.5 s');
    assert.equal(await page.locator('#refreshBtn').isDisabled(), true);
    await page.clock.runFor(200);
    await waitText('#refreshBtn', 'Обновить подписку');
    assert.equal(await page.locator('#refreshBtn').isDisabled(), false);
    fx.on('/api/refresh', () => ({ status: 400, body: { error: 'сервер подписки ответил 404' } }));
    await page.click('#refreshBtn');
    await waitText('#refreshBtn', 'сервер подписки ответил 404');
    assert.deepEqual(fx.paths(), ['/api/refresh', '/api/refresh']);
    // A long message (the provider's own, after its device limit) is its first line, cut short.
    await page.clock.runFor(2600);
    await waitText('#refreshBtn', 'Обновить подписку');
    const said = 'достигнут предел устройств подписки: ' + 'слово '.repeat(50) + '\nвторая строка';
    fx.on('/api/refresh', () => ({ status: 400, body: { error: said } }));
    await page.click('#refreshBtn');
    await waitText('#refreshBtn', said.slice(0, 100) + '…');
  });

  test('logout asks first; only yes sends it and closes the menu', async () => {
    await openMenu(makeState());
    const asked = [];
    let answer = false;
    page.on('dialog', (d) => {
      asked.push([d.type(), d.message()]);
      answer ? d.accept() : d.dismiss();
    });
    await page.click('#logoutBtn');
    await until(() => asked.length === 1, 'confirmation');
    await page.waitForTimeout(200); // a logout sent on "no" would be posted by now
    assert.deepEqual(fx.posts, []);
    assert.equal(await visible('#menu'), true);
    answer = true;
    fx.on('/api/logout', () => setTimeout(() => fx.setState(makeState({ configured: false, sub: null })), 100));
    await page.click('#logoutBtn');
    await until(() => visible('#setup'), 'setup screen after logout');
    assert.deepEqual(asked, [['confirm', 'Выйти из аккаунта? VPN будет отключён.'], ['confirm', 'Выйти из аккаунта? VPN будет отключён.']]);
    assert.deepEqual(fx.paths(), ['/api/logout']);
    fx.setState(makeState());
    await until(() => visible('#home'), 'home, not the menu, on signing in again');
  });

  test('"Закрыть программу" sends quit and closes the window, also when the request fails', async () => {
    for (const status of [200, 500]) {
      await openMenu(makeState(), { asWindow: true });
      fx.on('/api/quit', () => ({ status, body: status === 200 ? { ok: true } : 'x' }));
      const closed = page.waitForEvent('close', { timeout: 5000 });
      await page.click('#quitBtn');
      await closed;
      assert.deepEqual(fx.paths(), ['/api/quit'], `status ${status}`);
      await page.context().close();
      await fx.close();
    }
    page = null;
    fx = null;
  });

  test('"Поддержка" and "Страница подписки" show only when the provider gave them, and open them', async () => {
    await openMenu(makeState());
    assert.equal(await visible('#supportBtn'), false);
    assert.equal(await visible('#subPageBtn'), false);
    const st = makeState();
    st.sub.supportUrl = 'https://help.provider.example/';
    fx.setState(st);
    await until(() => visible('#supportBtn'), 'support button');
    assert.equal(await visible('#subPageBtn'), false);
    const both = makeState();
    both.sub.supportUrl = 'https://help.provider.example/';
    both.sub.pageUrl = 'https://provider.example/sub/7';
    fx.setState(both);
    await until(() => visible('#subPageBtn'), 'subscription page button');
    assert.equal(await text('#supportBtn'), 'Поддержка');
    assert.equal(await text('#subPageBtn'), 'Страница подписки');
    await screenshot(page, 'menu-provider');
    await page.click('text=Поддержка');
    await page.click('text=Страница подписки');
    await waitPosts(2);
    assert.deepEqual(fx.posts.map((p) => [p.path, p.body]), [['/api/open', { what: 'support' }], ['/api/open', { what: 'subpage' }]]);
    const other = makeState();
    other.sub.supportUrl = 'http://help.provider.example/';
    other.sub.pageUrl = '';
    fx.setState(other);
    await until(async () => !(await visible('#supportBtn')), 'support button hidden');
    assert.equal(await visible('#subPageBtn'), false);
  });

  test('"Личный кабинет на сайте" opens the cabinet', async () => {
    await openMenu(makeState());
    await page.click('text=Личный кабинет на сайте');
    await waitPosts(1);
    assert.deepEqual(fx.posts[0].body, { what: 'cabinet' });
  });
});

describe('event stream', () => {
  test('nothing is drawn before the first state', async () => {
    fx = await startFixture({ tick: 0 });
    const st = fx.state;
    fx.state = null; // the stream sends "null", which is not a state
    page = await openPage(browser, fx.url);
    await until(() => fx.streamCount() === 1, 'stream open');
    assert.equal(await visible('#setup'), false);
    assert.equal(await visible('#home'), false);
    assert.equal(await visible('.bar'), true);
    assert.equal(await text('#figure'), '—');
    await page.click('#power', { force: true }).catch(() => {});
    fx.setState(st);
    await until(() => visible('#home'), 'home');
    assert.deepEqual(fx.posts, []);
  });

  test('a broken stream is reopened and the last state stays on screen', async () => {
    await open(makeState({ state: 'on', check: 'passed', uptime: 10 }), { tick: 0 });
    await waitText('#status', 'Защищено');
    fx.state = makeState({ state: 'off' });
    fx.dropStreams();
    await page.waitForTimeout(500);
    assert.equal(await text('#status'), 'Защищено', 'kept while the stream is down');
    await waitText('#status', 'Не подключено');
  });
});
