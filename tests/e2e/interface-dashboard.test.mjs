// The dashboard in the real program: the overview's figures for a scripted account, a failing
// usage load, the refresh button's single flight, the balance-window switch and the support view,
// all against the loopback fake gateway.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFile } from 'node:child_process'
import { existsSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { startSession, waitFor, openedUrls, sleep, appWindows, bridge, clickWhenStill, signInAsAlice, HUD_TITLE, pageReaders,
  showTheme, withFakeGateway } from './lib.mjs'

let gateway = null
let driver = null
const { skip } = withFakeGateway({ session: () => driver, started: (g) => { gateway = g } })

const { $, exists, text, texts, parts, hash, storage, shot } = pageReaders(() => driver)
const attr = (css, name) => driver.executeScript(
  'const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null', css, name)
const count = (path) => gateway.requestsTo(path).length

async function signIn() {
  await signInAsAlice(driver)
  await waitFor('the overview', async () => (await hash()) === '#/dashboard?section=overview')
}

// Rounds of the dashboard's loads that the tests have set off so far: each mount and each press
// of the refresh button loads everything once, ending with the support information (one
// /api/about each).
let loadRounds = 0

// Every load of every round so far has answered. A round's loads start in the mount's first
// animation frame and spread over 420 ms from there, which a loaded machine can stretch by
// seconds; so quiet alone does not tell a round is over: each round's last requests must have
// come, then the gateway stays quiet with nothing busy on the page.
async function settled() {
  let seen = -1
  await waitFor('the dashboard loads', async () => {
    const now = gateway.state.requests.length
    const quiet = now === seen && !(await exists('.dashboard [aria-busy="true"], .support-channel-card--skeleton'))
    seen = now
    return quiet && count('/api/about') >= loadRounds && count('/api/perf-metrics/summary') >= loadRounds
  }, 20000, 700)
}

// The sparkline as the page must draw it for twelve windows of these dollar amounts.
function expectedPoints(amounts) {
  const top = Math.max(...amounts, 0.01)
  return amounts.map((v, i) => `${((i / 11) * 240).toFixed(1)},${(58 - (v / top) * 48).toFixed(1)}`).join(' ')
}

test('the overview shows the scripted account\'s figures', { skip }, async () => {
  driver = await startSession()
  await signIn()
  loadRounds += 1
  await settled()

  // One usage summary is twelve window requests, each with the session's headers.
  const stats = gateway.requestsTo('/api/log/self/stat')
  assert.equal(stats.length, 12)
  const [issued] = gateway.state.tokens.keys()
  for (const request of stats) {
    assert.equal(request.headers.authorization, `Bearer ${issued}`)
    assert.equal(request.headers['new-api-user'], '7')
  }
  assert.equal(count('/api/perf-metrics/summary'), 1)
  assert.equal(count('/api/status'), 1)
  assert.equal(gateway.requestsTo('/api/status')[0].headers.authorization, undefined, 'the support call carries no token')

  await waitFor('the spend', async () => (await text('.overview-metric-card__value')) === '$1.50')
  assert.equal(await text('.overview-metric-card__label'), '近 24 小时消耗')
  assert.equal(await text('.overview-metric-card__subtext'), '近 24 小时消耗量 (USD)')
  const amounts = gateway.state.dashboard.usageQuotas.map((q) => q / 500000)
  assert.equal(await attr('.overview-metric-card__chart polyline', 'points'), expectedPoints(amounts))
  assert.equal(await attr('.overview-metric-card__chart', 'viewBox'), '0 0 240 64')
  assert.equal(await attr('.overview-metric-card__chart', 'preserveAspectRatio'), 'none')

  // 2500000 units are $5.00; at $1.50 a day that lasts three whole days.
  assert.equal(await text('.overview-balance-panel__amount'), '$5.00')
  assert.deepEqual(await parts('.overview-balance-panel__meta > div'), [['近 24 小时消耗', '$1.50'], ['可用时长', '~3 天']])
  assert.equal(await text('.overview-balance-panel__action'), '钱包')

  assert.deepEqual(await parts('.health-strip__card'), [['成功率', '97.25%'], ['平均延迟', '1.50 s'], ['吞吐量', '42.0 t/s']])
  assert.ok(await exists('.health-strip__card .health-value--warning'))
  assert.deepEqual(await texts('.health-models__heading'), ['流量最高的模型', '\u00a0'.trim()])
  assert.equal(await driver.executeScript('return document.querySelectorAll(".health-models__heading")[1].textContent'), '\u00a0')
  // Each row: its class, the model's name, latency and throughput, success rate.
  const rows = await driver.executeScript(`const textOf = (e) => e.textContent.replace(/\\s+/g, ' ').trim()
    return [...document.querySelectorAll('.health-models__column')].map((c) =>
      [...c.querySelectorAll('.health-models__row')].map((r) => [r.className,
        ...['.health-models__meta span', '.health-models__meta small', '.health-models__rate'].map((css) => textOf(r.querySelector(css)))]))`)
  assert.deepEqual(rows, [
    [
      ['health-models__row health-models__row--good', 'gpt-4o', '1.20 s · 42.5 t/s', '99.50%'],
      ['health-models__row health-models__row--warning', 'claude-sonnet', '2.40 s · 35.5 t/s', '97.50%'],
      ['health-models__row health-models__row--danger', 'gemini-flash', '0.80 s · 60.0 t/s', '92.00%'],
    ],
    [['health-models__row health-models__row--good', 'deepseek-chat', '1.60 s · 30.0 t/s', '100.00%']],
  ])

  // The theme flipped with the toolbar's switch, as a user would.
  await showTheme(driver, 'light', { pointer: true })
  await shot('dashboard-01-overview-light')
  await showTheme(driver, 'dark', { pointer: true })
  await shot('dashboard-02-overview-dark')
})

test('a failing usage load shows its text and keeps the last figures', { skip }, async () => {
  gateway.override('GET /api/log/self/stat', () => [200, { success: false, message: '统计服务维护中' }])
  const before = count('/api/log/self/stat')
  await $('.overview-surface__header .icon-action-button').click()
  loadRounds += 1
  await waitFor('the usage error', async () => (await text('.overview-surface .inline-error')) !== null)
  assert.match(await text('.overview-surface .inline-error'), /统计服务维护中/)
  assert.equal(count('/api/log/self/stat'), before + 1, 'the first failing window ends the summary')
  assert.equal(await text('.overview-metric-card__value'), '$1.50')
  assert.equal(await text('.overview-balance-panel__meta > div:last-child strong'), '~3 天')
  await shot('dashboard-03-usage-error-dark')

  gateway.override('GET /api/log/self/stat', null)
  gateway.state.dashboard.usageQuotas = new Array(12).fill(0)
  gateway.state.dashboard.usageQuotas[11] = 5000000
  await $('.overview-surface__header .icon-action-button').click()
  loadRounds += 1
  await waitFor('the new spend', async () => (await text('.overview-metric-card__value')) === '$10.00')
  assert.equal(await text('.overview-surface .inline-error'), null, 'a load clears its error when it starts')
  assert.equal(await text('.overview-balance-panel__meta > div:last-child strong'), '--')
})

test('two quick presses of the refresh button send one request per loader', { skip }, async () => {
  await settled()
  const paths = ['/api/log/self/stat', '/api/perf-metrics/summary', '/api/status', '/api/about', '/api/user/self']
  const before = Object.fromEntries(paths.map((path) => [path, count(path)]))
  // The button's states as the page goes through them, recorded in the page itself.
  await driver.executeScript(`
    const button = document.querySelector('.overview-surface__header .icon-action-button')
    window.__refreshStates = []
    new MutationObserver(() => window.__refreshStates.push({
      busy: button.getAttribute('aria-busy'), disabled: button.disabled,
      spinner: button.querySelector('.icon-action-button__spinner') !== null,
    })).observe(button, { attributes: true, childList: true, subtree: true })
    // Both presses land before the first one's loads start, so the second can only join them.
    button.click()
    button.click()`)
  loadRounds += 1
  await waitFor('the refresh to run and end', async () => {
    const states = await driver.executeScript('return window.__refreshStates')
    return states.some((s) => s.busy === 'true') && states.at(-1).busy === 'false'
  }, 20000)
  await waitFor('every load to answer', async () => count('/api/about') > before['/api/about'] && !(await exists('[aria-busy="true"]')))
  await sleep(500)
  const states = await driver.executeScript('return window.__refreshStates')
  assert.ok(states.filter((s) => s.busy === 'true').every((s) => s.disabled && s.spinner), 'busy means disabled with a spinner')
  const sent = Object.fromEntries(paths.map((path) => [path, count(path) - before[path]]))
  assert.deepEqual(sent, { '/api/log/self/stat': 12, '/api/perf-metrics/summary': 1, '/api/status': 1, '/api/about': 1, '/api/user/self': 1 })
})

test('the balance-window switch opens the window and turns off when it closes itself', { skip }, async () => {
  const toggle = '.overview-balance-panel__hud-toggle'
  assert.equal(await storage('monitor.balanceHud.enabled'), null)
  assert.equal(await attr(toggle, 'aria-pressed'), 'false')
  assert.equal(await attr(toggle, 'title'), '开启余额浮窗')
  const checks = count('/api/user/self')
  await $(toggle).click()
  await waitFor('the balance window', async () => (await appWindows(HUD_TITLE)).length === 1)
  // The window's own view checks the saved session and then updates its balance; after that it
  // asks the gateway nothing for minutes, so the counts of the next test are the main window's.
  await waitFor('the balance window\'s first update', () => count('/api/user/self') === checks + 2)
  await waitFor('the switch on', async () => (await attr(toggle, 'aria-pressed')) === 'true')
  assert.equal(await storage('monitor.balanceHud.enabled'), 'true')
  assert.equal(await attr(toggle, 'title'), '关闭余额浮窗')
  assert.ok(await exists('.overview-balance-panel__hud-toggle--active'))
  await shot('dashboard-04-hud-on-dark')

  // What the window's own close button does: the command hides it and tells the main window.
  const answer = await bridge(driver, 'toggle_balance_hud', { enabled: false })
  assert.deepEqual(answer, { ok: true, value: false })
  await waitFor('the switch off', async () => (await attr(toggle, 'aria-pressed')) === 'false')
  assert.equal(await storage('monitor.balanceHud.enabled'), 'false')
  assert.equal((await appWindows(HUD_TITLE)).length, 0)

  // A switch left on brings the window back when the dashboard mounts again.
  await driver.executeScript('localStorage.setItem("monitor.balanceHud.enabled", "true")')
  await $('.overview-balance-panel__action').click()
  await waitFor('the wallet', async () => (await hash()) === '#/wallet')
  await driver.executeScript('location.hash = "#/dashboard?section=overview"')
  loadRounds += 1
  await waitFor('the balance window again', async () => (await appWindows(HUD_TITLE)).length === 1)
  await waitFor('the switch on', async () => (await attr(toggle, 'aria-pressed')) === 'true')
  // The panel moves while the remounted dashboard lays out its first frames: a click aimed before
  // that lands elsewhere.
  await settled()
  await clickWhenStill(driver, toggle)
  await waitFor('the window hidden', async () => (await appWindows(HUD_TITLE)).length === 0)
  assert.equal(await storage('monitor.balanceHud.enabled'), 'false')
})

test('the support view shows the channels, copies and opens links', { skip }, async () => {
  await settled()
  const apiCalls = () => gateway.state.requests.filter((request) => request.path.startsWith('/api/')).length
  const before = apiCalls()
  await driver.executeScript('[...document.querySelectorAll(".console-nav__item")].find((b) => b.textContent.trim() === "客服").click()')
  await waitFor('the support view', async () => (await hash()) === '#/dashboard?section=support')
  await sleep(500)
  assert.equal(apiCalls(), before, 'changing the sub-view loads nothing (the pictures aside)')

  assert.equal(await text('.support-hero h2'), '联系客服')
  const cards = await driver.executeScript(`return [...document.querySelectorAll('.support-channel-card')].map((c) => ({
    header: [...c.querySelector('.support-channel-card__header').children].map((e) => e.textContent.trim()),
    image: c.querySelector('img').getAttribute('src'),
    alt: c.querySelector('img').getAttribute('alt'),
    loaded: c.querySelector('img').naturalWidth > 0,
    caption: c.querySelector('p').textContent.trim(),
    copy: c.querySelector('.support-copy-button')?.textContent.trim() ?? null,
  }))`)
  assert.deepEqual(cards, [
    { header: ['官方微信群', '微信'], image: `${gateway.url}/qr/wechat.svg`, alt: '官方微信群', loaded: true, caption: '扫码加入官方支持社群', copy: null },
    { header: ['官方 QQ 群', 'QQ'], image: `${gateway.url}/qr/qq.svg`, alt: '官方 QQ 群', loaded: true, caption: 'QQ群：987654321', copy: '复制群号' },
  ])
  assert.deepEqual(await texts('.support-link-strip button'),
    ['客服 QQ：80012345', '邮箱：help@quenvara.example', '使用文档', '关于 Quenvara'])

  await showTheme(driver, 'light', { pointer: true })
  await shot('dashboard-05-support-light')

  await $('.support-copy-button').click()
  await waitFor('the copy feedback', async () => (await text('.support-surface .inline-success')) !== null)
  assert.match(await text('.support-surface .inline-success'), /^(QQ群号已复制。|复制失败，请手动复制。)$/)
  await $('.support-link-strip button:nth-child(2)').click()
  await waitFor('the second feedback', async () => /^(邮箱已复制。|复制失败，请手动复制。)$/.test(await text('.support-surface .inline-success') ?? ''))
  await waitFor('the feedback to clear', async () => (await text('.support-surface .inline-success')) === null, 5000, 100)

  await $('.support-link-strip button:nth-child(3)').click()
  await waitFor('the docs in the browser', () => openedUrls().includes('https://docs.quenvara.example/guide'))
  await $('.support-link-strip button:nth-child(4)').click()
  await waitFor('the about page in the browser', () => openedUrls().includes(`${gateway.url}/about`))

  await showTheme(driver, 'dark', { pointer: true })
  await shot('dashboard-06-support-dark')

  // A failed refresh keeps the cards and adds the error line.
  gateway.override('GET /api/status', () => [500, 'down'])
  await $('.support-refresh-button').click()
  await waitFor('the support error', async () => (await text('.support-surface .inline-error')) !== null)
  assert.match(await text('.support-surface .inline-error'), /^读取客服信息失败：/)
  assert.equal((await texts('.support-channel-card')).length, 2)
  assert.equal(await exists('.support-channel-card--skeleton'), false)
  gateway.override('GET /api/status', null)

  // Nothing enabled: the empty state.
  gateway.state.dashboard.status = { ...gateway.state.dashboard.status, wechat_group_enabled: false, qq_group_enabled: false }
  await $('.support-refresh-button').click()
  await waitFor('the empty state', async () => (await text('.support-empty-state strong')) === '暂未配置客服二维码')
  assert.equal(await text('.support-empty-state p'), '可以先通过关于页或文档查看支持方式。')
  assert.equal(await text('.support-surface .inline-error'), null)
  await shot('dashboard-07-support-empty-dark')
})

// Another process holds the site file's lock (a hung copy of the program, say). The site
// commands run on the window's thread: each answers within a moment with the busy text, and a
// command answered on that thread meanwhile (app_version, called again and again by the page)
// is never held up for longer.
test('the site commands answer at once while another process holds the site file\'s lock', { skip }, async (t) => {
  const file = join(process.env.HOME, '.quenvara-monitor', 'monitor-sites.json')
  const lock = `${file}.lock`
  assert.ok(existsSync(file), 'the dashboard\'s first list made the file')
  const held = readFileSync(file, 'utf8')
  const free = () => new Promise((resolve) => execFile('flock', ['-n', lock, 'true'], (e) => resolve(!e)))
  // flock -o: the lock stays with flock itself, whose group is ended below.
  const holder = spawn('flock', ['-o', lock, 'sleep', '120'], { stdio: 'ignore', detached: true })
  try {
    await waitFor('the lock held by the other process', async () => !(await free()))
    const measured = await driver.executeAsyncScript(`const [commands, done] = arguments;
      const call = (cmd, args) => fetch('/__bridge/invoke', {method: 'POST', headers: {'X-Qv-Bridge': '1'},
        body: JSON.stringify({cmd, args})}).then((r) => r.json());
      const pause = (ms) => new Promise((r) => setTimeout(r, ms));
      (async () => {
        let ticking = true, ticks = 0, last = performance.now(), longest = 0;
        const ticker = (async () => {
          while (ticking) {
            await call('app_version', {});
            const now = performance.now();
            longest = Math.max(longest, now - last);
            last = now;
            ticks++;
          }
        })();
        await pause(300);
        const calls = [];
        for (const [cmd, args] of commands) {
          const start = performance.now();
          const answer = await call(cmd, args);
          calls.push({ cmd, answer, ms: Math.round(performance.now() - start) });
        }
        await pause(300);
        ticking = false;
        await ticker;
        done({ calls, longest: Math.round(longest), ticks });
      })().catch((e) => done({ error: String(e) }));`,
    [['upsert_monitor_site', { input: { name: 'n', url: 'n.example' } }], ['delete_monitor_site', { siteId: 'site-api' }]])
    assert.equal(measured.error, undefined)
    t.diagnostic(`with the lock held: ${measured.calls.map((c) => `${c.cmd} ${c.ms} ms`).join(', ')}; ` +
      `longest wait for app_version: ${measured.longest} ms over ${measured.ticks} calls`)
    const busy = { ok: false, value: '网站列表正被另一个进程修改，请稍后重试。' }
    for (const c of measured.calls) {
      assert.deepEqual(c.answer, busy, c.cmd)
      assert.ok(c.ms < 1000, `${c.cmd} took ${c.ms} ms`)
    }
    assert.ok(measured.longest < 1000, `the window's thread was held up for ${measured.longest} ms`)
    assert.equal(readFileSync(file, 'utf8'), held, 'the file as it was')

    // A first list seeds the file under the lock: busy too, and no file made.
    rmSync(file)
    assert.deepEqual(await bridge(driver, 'list_monitor_sites'), busy)
    assert.equal(existsSync(file), false)
  } finally {
    process.kill(-holder.pid, 'SIGKILL')
  }
  await waitFor('the lock free again', free)
  const listed = await bridge(driver, 'list_monitor_sites')
  assert.equal(listed.ok, true)
  assert.deepEqual(listed.value.map((s) => s.id), ['site-api', 'site-billing'])
})
