// The real program under Xvfb: its windows, the bridge, the tray, the balance window, child web
// views and the single instance. Tests run one after another; each ends its program.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { readFileSync, statSync } from 'node:fs'
import { execFileSync, spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { dirname, join } from 'node:path'
import {
  TITLE, HUD_TITLE, env, startSession, endSession, bridge, listenInPage, eventsInPage, windows, appWindows,
  geometry, xprop, closeWindow, screenshot, spawnProgram, exitWithin, trayItem, instanceRunning, waitFor,
  waitForNoInstance, openedUrls, sleep,
} from './lib.mjs'

let driver = null
after(async () => {
  if (driver) await endSession(driver)
})

test('the main window maps with its title and sizes and shows Chinese text', async () => {
  driver = await startSession()
  assert.equal(await driver.getTitle(), TITLE)
  const [id] = await waitFor('the main window', async () => {
    const w = await appWindows(TITLE)
    return w.length === 1 ? w : null
  })
  const g = await geometry(id)
  assert.equal(g.width, 1120)
  assert.equal(g.height, 860)
  assert.ok(g.mapped)
  const hints = await xprop(id, 'WM_NORMAL_HINTS')
  assert.match(hints, /program specified minimum size: 980 by 760/)
  await sleep(1500) // let the interface render
  await screenshot(driver, '01-main-window')
  // A line of the product's own texts, drawn by the page, to see that CJK glyphs render.
  await driver.executeScript(`const p = document.createElement('p'); p.id = 'e2e-cjk';
    p.textContent = '岚汀驿助手 · 显示主窗口 · 退出应用 · 余额浮窗';
    p.style.cssText = 'position:fixed;left:24px;bottom:24px;font-size:28px;margin:0;padding:8px 12px;background:#fff;color:#111;z-index:99999';
    document.body.appendChild(p)`)
  await sleep(300)
  await screenshot(driver, '02-main-window-cjk')
  await driver.executeScript(`document.getElementById('e2e-cjk').remove()`)
})

test('commands and shell operations through the bridge', async () => {
  const version = await bridge(driver, 'app_version')
  assert.deepEqual(version, { ok: true, value: '0.1.0' })

  assert.deepEqual(await bridge(driver, 'plugin:window|close'),
    { ok: false, value: 'Command plugin:window|close not allowed by ACL' })
  assert.deepEqual(await bridge(driver, 'app_versio'), { ok: false, value: 'Command app_versio not found' })
  assert.deepEqual(await bridge(driver, 'toggle_balance_hud', {}), { ok: false,
    value: 'invalid args `enabled` for command `toggle_balance_hud`: command toggle_balance_hud missing required key enabled' })

  const file = await bridge(driver, 'plugin:opener|open_url', { url: 'file:///etc/passwd' })
  assert.equal(file.ok, false)
  assert.equal(file.value, 'Not allowed to open url file:///etc/passwd')
  const web = await bridge(driver, 'plugin:opener|open_url', { url: 'https://quenvara.com/docs?e2e=1' })
  assert.deepEqual(web, { ok: true, value: null })
  await waitFor('the system browser to be asked', () => openedUrls().includes('https://quenvara.com/docs?e2e=1'))
  assert.ok(!openedUrls().some((u) => u.startsWith('file:')))

  // The page's assets come from the embedded table, byte for byte, with fitting types.
  const served = await driver.executeAsyncScript(`const done = arguments[0];
    Promise.all(['/assets/main-DFTU_eF7.js', '/index.html', '/assets/main-BLxIvx3D.css', '/payment', '/no/such/page']
      .map(p => fetch(p).then(async r => ({p, type: r.headers.get('content-type'), text: await r.text()}))))
      .then(done, e => done(String(e)))`)
  const byPath = Object.fromEntries(served.map((s) => [s.p, s]))
  assert.equal(byPath['/assets/main-DFTU_eF7.js'].text, readFileSync(join(env.uiDist, 'assets/main-DFTU_eF7.js'), 'utf8'))
  assert.match(byPath['/assets/main-DFTU_eF7.js'].type, /^text\/javascript/)
  assert.equal(byPath['/index.html'].type, 'text/html; charset=utf-8')
  assert.match(byPath['/assets/main-BLxIvx3D.css'].type, /^text\/css/)
  assert.equal(byPath['/payment'].text, readFileSync(join(env.uiDist, 'payment.html'), 'utf8'))
  assert.equal(byPath['/no/such/page'].text, readFileSync(join(env.uiDist, 'index.html'), 'utf8'))

  // Requests without the bridge's header are refused outright.
  const bare = await driver.executeAsyncScript(`const done = arguments[0];
    fetch('/__bridge/invoke', {method: 'POST', body: '{"cmd":"app_version"}'}).then(r => done(r.status), e => done(String(e)))`)
  assert.equal(bare, 403)

  // The token protection: a round trip, and nothing of the clear text in the protected form.
  const sealed = await driver.executeAsyncScript(`const done = arguments[0];
    const call = (op, text) => fetch('/__bridge/protect', {method: 'POST', headers: {'X-Qv-Bridge': '1'},
      body: JSON.stringify({op, text})}).then(r => r.json());
    call('protect', 'e2e-token-secret').then(p => call('unprotect', p.value).then(u => done({p, u})), e => done(String(e)))`)
  assert.equal(sealed.p.ok, true)
  assert.match(sealed.p.value, /^qv1:/)
  assert.ok(!sealed.p.value.includes('e2e-token-secret'))
  assert.deepEqual(sealed.u, { ok: true, value: 'e2e-token-secret' })
  // No Secret Service runs on this bus: the key is in its file, the user's alone.
  const keyFile = join(process.env.XDG_DATA_HOME, 'quenvara-assistant', 'keys', 'token.key')
  assert.deepEqual([statSync(keyFile).mode & 0o777, statSync(keyFile).size], [0o600, 32])
  assert.equal(statSync(dirname(keyFile)).mode & 0o777, 0o700)

  await driver.executeScript(`localStorage.setItem('qv-e2e-persist', 'kept-across-restarts')`)
  await screenshot(driver, '03-bridge')
})

test('links that open a new target go to the system browser; the window stays', async () => {
  const before = await driver.getCurrentUrl()
  await driver.executeScript(`const a = document.createElement('a'); a.id = 'e2e-link'; a.target = '_blank';
    a.href = 'https://quenvara.com/e2e-blank'; a.textContent = '帮助中心';
    a.style.cssText = 'position:fixed;left:20px;top:20px;font-size:24px;z-index:99999;background:#fff';
    document.body.appendChild(a);
    const b = a.cloneNode(true); b.id = 'e2e-plain'; b.removeAttribute('target'); b.href = 'https://quenvara.com/e2e-plain';
    b.style.top = '70px'; document.body.appendChild(b)`)
  await driver.findElement({ id: 'e2e-link' }).click()
  await waitFor('the _blank link to open outside', () => openedUrls().includes('https://quenvara.com/e2e-blank'))
  await driver.findElement({ id: 'e2e-plain' }).click()
  await waitFor('the plain web link to open outside', () => openedUrls().includes('https://quenvara.com/e2e-plain'))
  await sleep(300)
  assert.equal(await driver.getCurrentUrl(), before)
  // A script cannot take the window away from our pages either.
  await driver.executeScript(`location.href = 'http://127.0.0.1:9/elsewhere'`)
  await sleep(500)
  assert.equal(await driver.getCurrentUrl(), before)
  await driver.executeScript(`document.getElementById('e2e-link').remove(); document.getElementById('e2e-plain').remove()`)
  await screenshot(driver, '04-links')
})

test('toggle_balance_hud creates, hides and shows the balance window', async () => {
  assert.equal((await listenInPage(driver, 'balance-hud-closed')).ok, true)
  assert.deepEqual(await bridge(driver, 'toggle_balance_hud', { enabled: true }), { ok: true, value: true })
  const [hud] = await waitFor('the balance window', async () => {
    const w = await windows(HUD_TITLE)
    return w.length === 1 ? w : null
  })
  const g = await geometry(hud)
  assert.deepEqual([g.width, g.height], [196, 78])
  assert.deepEqual([g.x, g.y], [1920 - 220, 76])
  const state = await xprop(hud, '_NET_WM_STATE', '_MOTIF_WM_HINTS')
  assert.match(state, /_NET_WM_STATE_ABOVE/)
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/)
  await sleep(800)
  await screenshot(driver, '05-balance-window-on')

  // Switching on again shows the same window.
  assert.deepEqual(await bridge(driver, 'toggle_balance_hud', { enabled: true }), { ok: true, value: true })
  assert.equal((await windows(HUD_TITLE, { visible: false })).length, 1)

  assert.deepEqual(await bridge(driver, 'toggle_balance_hud', { enabled: false }), { ok: true, value: false })
  await waitFor('the balance window to hide', async () => (await windows(HUD_TITLE)).length === 0)
  const events = await waitFor('balance-hud-closed in main', async () => {
    const e = await eventsInPage(driver, 'balance-hud-closed')
    return e.length ? e : null
  })
  assert.equal(events.length, 1)
  assert.equal(events[0].event, 'balance-hud-closed')
  assert.equal(events[0].payload, true)
  await screenshot(driver, '06-balance-window-off')

  assert.deepEqual(await bridge(driver, 'toggle_balance_hud', { enabled: true }), { ok: true, value: true })
  await waitFor('the balance window to show again', async () => (await windows(HUD_TITLE)).length === 1)
  assert.equal((await windows(HUD_TITLE, { visible: false })).length, 1)

  // Closed by the user (the window manager's close), it is destroyed; the next switch-on makes a
  // fresh one at the computed place, and main hears nothing of it.
  const before = (await eventsInPage(driver, 'balance-hud-closed')).length
  await closeWindow((await windows(HUD_TITLE))[0])
  await waitFor('the balance window to be destroyed', async () => (await windows(HUD_TITLE, { visible: false })).length === 0)
  assert.equal((await eventsInPage(driver, 'balance-hud-closed')).length, before)
  assert.deepEqual(await bridge(driver, 'toggle_balance_hud', { enabled: true }), { ok: true, value: true })
  const [fresh] = await waitFor('a fresh balance window', async () => {
    const w = await windows(HUD_TITLE)
    return w.length === 1 ? w : null
  })
  const g2 = await geometry(fresh)
  assert.deepEqual([g2.x, g2.y, g2.width, g2.height], [1700, 76, 196, 78])
  await bridge(driver, 'toggle_balance_hud', { enabled: false })
})

test('a remote page in a child web view cannot call any command', async () => {
  const reports = []
  const server = createServer((req, res) => {
    if (req.url.startsWith('/report')) {
      let body = ''
      req.on('data', (d) => { body += d })
      req.on('end', () => { reports.push(JSON.parse(body)); res.end('ok') })
      return
    }
    res.setHeader('Content-Type', 'text/html; charset=utf-8')
    res.end(`<!doctype html><meta charset="utf-8"><body>远程页面<script>
      const target = 'quenvara://localhost/__bridge/invoke';
      const body = JSON.stringify({cmd: 'app_version', args: {}});
      const attempts = [
        ['fetch-cors', () => fetch(target, {method: 'POST', headers: {'X-Qv-Bridge': '1'}, body}).then(r => r.text())],
        ['fetch-no-cors', () => fetch(target, {method: 'POST', mode: 'no-cors', body}).then(r => 'opaque:' + r.type)],
        ['xhr', () => new Promise((ok, fail) => { const x = new XMLHttpRequest(); x.open('POST', target);
          x.setRequestHeader('X-Qv-Bridge', '1'); x.onload = () => ok(x.status + ' ' + x.responseText);
          x.onerror = () => fail('xhr error'); x.send(body); })],
        ['plugin', () => fetch(target, {method: 'POST', headers: {'X-Qv-Bridge': '1'},
          body: JSON.stringify({cmd: 'plugin:opener|open_url', args: {url: 'https://quenvara.com/from-remote'}})}).then(r => r.text())],
        ['protect', () => fetch('quenvara://localhost/__bridge/protect', {method: 'POST', headers: {'X-Qv-Bridge': '1'},
          body: JSON.stringify({op: 'protect', text: 'x'})}).then(r => r.text())],
      ];
      (async () => { const out = {};
        for (const [name, f] of attempts) { try { out[name] = 'answered: ' + await f() } catch (e) { out[name] = 'failed: ' + e } }
        out.labels = typeof window.__qvLabels;
        await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
        // Taking the view to one of the program's pages is refused; the page stays.
        location.href = 'quenvara://localhost/index.html';
        setTimeout(() => fetch('/report', {method: 'POST', body: JSON.stringify({stillHere: location.href})}), 1000);
      })();
    </script>`)
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const url = `http://127.0.0.1:${server.address().port}/remote.html`
  try {
    const created = await bridge(driver, 'plugin:webview|create_webview',
      { windowLabel: 'main', options: { label: 'probe', url, x: 100, y: 120, width: 500, height: 300, focus: true } })
    assert.deepEqual(created, { ok: true, value: null })
    const report = await waitFor('the remote page to report', () => reports[0], 20000)
    await screenshot(driver, '07-remote-child-view')
    for (const [name, outcome] of Object.entries(report)) {
      if (name === 'labels') continue
      assert.ok(!/"ok":true/.test(outcome), `${name} reached a command: ${outcome}`)
      assert.ok(!outcome.includes('"value":"0.1.0"'), `${name}: ${outcome}`)
    }
    assert.ok(!openedUrls().includes('https://quenvara.com/from-remote'))
    assert.equal(report.labels, 'undefined')  // the labels are given to our pages only
    const stayed = await waitFor('the remote page to report again', () => reports[1], 20000)
    assert.equal(stayed.stillHere, url)

    // Moved, resized, hidden, shown, closed by label.
    for (const [cmd, args] of [['set_webview_position', { value: { x: 40, y: 60 } }],
      ['set_webview_size', { value: { width: 320, height: 200 } }], ['webview_hide', {}], ['webview_show', {}],
      ['webview_close', {}]]) {
      assert.deepEqual(await bridge(driver, `plugin:webview|${cmd}`, { label: 'probe', ...args }), { ok: true, value: null }, cmd)
    }
    assert.deepEqual(await bridge(driver, 'plugin:webview|webview_show', { label: 'probe' }),
      { ok: false, value: 'webview not found' })
  } finally {
    server.close()
  }
})

test('the payment view returning to the gateway is stopped and reported', async () => {
  assert.equal((await listenInPage(driver, 'wallet-payment-returned')).ok, true)
  const back = `https://${env.serviceDomain}/wallet?trade=1`
  const created = await bridge(driver, 'plugin:webview|create_webview',
    { windowLabel: 'main', options: { label: 'payment', url: back, x: 0, y: 0, width: 400, height: 300 } })
  assert.deepEqual(created, { ok: true, value: null })
  const events = await waitFor('wallet-payment-returned', async () => {
    const e = await eventsInPage(driver, 'wallet-payment-returned')
    return e.length ? e : null
  })
  assert.equal(events[0].payload, back)
  await bridge(driver, 'plugin:webview|webview_close', { label: 'payment' })
})

test('closing the main window hides it and the program lives on', async () => {
  const [id] = await appWindows(TITLE)
  await closeWindow(id)
  await waitFor('the main window to hide', async () => (await appWindows(TITLE)).length === 0)
  await sleep(500)
  assert.ok(await instanceRunning())
  await screenshot(null, '08-main-hidden')
  // The tray's first item brings it back.
  await trayItem('show_main')
  await waitFor('the main window to show', async () => (await appWindows(TITLE)).length === 1)
  assert.deepEqual(await bridge(driver, 'app_version'), { ok: true, value: '0.1.0' })
  await endSession(driver)
  driver = null
})

test('local storage survives a restart, and a second launch leaves one window', async (t) => {
  driver = await startSession()
  t.after(async () => {
    if (driver) await endSession(driver)
    driver = null
  })
  assert.equal(await driver.executeScript(`return localStorage.getItem('qv-e2e-persist')`), 'kept-across-restarts')
  await waitFor('the main window', async () => (await appWindows(TITLE)).length === 1)

  const second = spawnProgram()
  const r = await exitWithin(second, 15000)
  assert.equal(r.code, 0, r.stderr)
  await sleep(800)
  assert.equal((await appWindows(TITLE)).length, 1)
  assert.ok(await instanceRunning())
  await screenshot(driver, '09-after-second-launch')
})

test('the tray menu quits with exit code 0, also while the main window is hidden', async (t) => {
  assert.equal(await instanceRunning(), false)
  const proc = spawnProgram()
  t.after(() => proc.child.kill('SIGKILL'))
  await waitFor('the main window', async () => (await appWindows(TITLE)).length === 1, 20000)
  const [id] = await appWindows(TITLE)
  await closeWindow(id)
  await waitFor('the main window to hide', async () => (await appWindows(TITLE)).length === 0)
  await trayItem('quit_app')
  const r = await exitWithin(proc, 15000)
  assert.equal(r.code, 0, r.stderr)
  await waitForNoInstance()
})

// The indicator's libraries are loaded only when a StatusNotifier host is on the bus; one that
// comes after the program still gets the icon.
test('the tray icon registers with a StatusNotifier host, also one that starts later', async (t) => {
  const python = '/usr/bin/python3'
  try {
    execFileSync(python, ['-c', 'import gi; from gi.repository import Gio'], { stdio: 'ignore' })
  } catch {
    t.skip('no python3-gi for the fake tray host')
    return
  }
  const indicatorLoaded = (pid) => readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libayatana-appindicator3')
  const startHost = async () => {
    const host = spawn(python, [fileURLToPath(new URL('./fake-tray-host.py', import.meta.url))], { stdio: ['ignore', 'pipe', 'inherit'] })
    let out = ''
    host.stdout.on('data', (d) => { out += d })
    await waitFor('the fake tray host', async () => out.includes('owned'))
    return { host, registered: () => /registered \S+ \/org\/ayatana\/NotificationItem\//.test(out) }
  }
  for (const hostFirst of [true, false]) {
    const tray = hostFirst ? await startHost() : null
    const proc = spawnProgram()
    t.after(() => { proc.child.kill('SIGKILL'); tray?.host.kill() })
    await waitFor('the main window', async () => (await appWindows(TITLE)).length === 1, 20000)
    let host = tray
    if (!host) {
      await sleep(500)
      assert.equal(indicatorLoaded(proc.child.pid), false, 'the indicator was loaded without a host')
      host = await startHost()
      t.after(() => host.host.kill())
    }
    await waitFor('the item to register', async () => host.registered(), 15000)
    assert.equal(indicatorLoaded(proc.child.pid), true)
    proc.child.kill('SIGTERM')
    await exitWithin(proc, 15000).catch(() => {})
    host.host.kill()
    await waitForNoInstance()
  }
})

test('without a display the start-up fails with exit code 101', async () => {
  const proc = spawnProgram({ DISPLAY: '', WAYLAND_DISPLAY: '' })
  const r = await exitWithin(proc, 15000)
  assert.equal(r.code, 101)
  assert.match(r.stderr, /error while building the application: cannot open the display/)
})
