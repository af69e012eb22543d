// Hostile texts in every view, in the real window at 980 × 760 and 1120 × 860: a 300-character
// text without a break goes into every error line and every name that the gateway, a file or the
// user gives (the account name, model and key names, groups, support texts, file paths, plans,
// orders, the invite link), and no part of the page may then reach past the window: the page
// never scrolls sideways, no box sticks out, and every button stands whole inside the window.
// Right-to-left names keep their start in view; model names, backup lines, the QR frames and the
// orders' user column are measured as well. Screenshots in both themes.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { appendFileSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import {
  LOGIN_FORM, startSession, startToolsDriver, waitFor, sleep, setWindowSize, clickWhenStill, pageReaders, showTheme, withFakeGateway,
  signInAsAlice,
} from './lib.mjs'
import { userRecord } from './fake-gateway.mjs'
import { apiKeyRecord, DEFAULT_GROUPS } from './fake-gateway-environment.mjs'
import { orderRecord } from './fake-gateway-wallet.mjs'

// 300 characters and not one break opportunity, as a gateway's error code may come.
const LONG = `upstream_error=${'E'.repeat(285)}`
const long = (head) => `${head}${'W'.repeat(300 - head.length)}`
const ARABIC = 'مفتاح الإنتاج الرئيسي للفريق الهندسي في المنطقة الشرقية'
const SIZES = [[980, 760], [1120, 860]]

const root = mkdtempSync(join(tmpdir(), 'qv-long-e2e-'))
// A home and a search path whose names run long: the paths the card and the dialog show.
const deep = join(root, 'p'.repeat(200), 'q'.repeat(120))
const bin = join(deep, 'bin')
const home = join(deep, 'home')

let gateway = null
let ownDriver = null
let driver = null

const { skip } = withFakeGateway({
  // An administrator, so that the orders dialog shows its user column.
  accounts: { alice: { password: 'secret', user: userRecord({ display_name: long('账号'), role: 10 }) } },
  session: () => driver,
  started,
  cleanUp: async () => {
    await ownDriver?.stop()
    rmSync(root, { recursive: true, force: true })
  },
})

async function started(g) {
  gateway = g
  const state = gateway.state
  state.dashboard.models = [
    { model_name: long('model-'), avg_latency_ms: 1200, success_rate: 99.87, avg_tps: 42.5 },
    { model_name: 'gpt-4o', avg_latency_ms: 2400, success_rate: 97.5, avg_tps: 35.5 },
    { model_name: ARABIC, avg_latency_ms: 800, success_rate: 92, avg_tps: 60 },
    { model_name: long('deepseek-'), avg_latency_ms: 1600, success_rate: 97.5, avg_tps: 30 },
  ]
  Object.assign(state.dashboard.status, { system_name: long('系统'), qq_group_number: '9'.repeat(300) })
  state.dashboard.about = `客服QQ：${'8'.repeat(40)} 邮箱：${'m'.repeat(200)}@quenvara.example`
  state.keyGroups = { ...DEFAULT_GROUPS, [long('group-')]: { desc: long('分组'), ratio: 1 } }
  state.apiKeys = [
    apiKeyRecord(1, { name: long('key-'), group: long('group-') }),
    apiKeyRecord(2, { name: ARABIC, group: 'plus/team' }),
    apiKeyRecord(3, { name: 'short-key', group: 'vip' }),
  ]
  state.wallet.affCode = long('aff')
  state.wallet.plans[0].plan.title = long('套餐')
  state.wallet.plans[0].plan.subtitle = long('说明')
  state.wallet.orders = [
    orderRecord(1, { user_id: 123456789, trade_no: long('USR'), status: long('status-'), payment_method: long('pay-') }),
    orderRecord(2, { user_id: 12345678901 }),
    orderRecord(3, { user_id: 987654321 }),
  ]
  ownDriver = await startToolsDriver({ bin, home })
  driver = await startSession({ driverUrl: ownDriver.url })
}

const { $, exists, hash, shot } = pageReaders(() => driver)
const $x = (xpath) => driver.findElement(By.xpath(xpath))
const cls = (name) => `contains(concat(' ', normalize-space(@class), ' '), ' ${name} ')`
// Everything on the page that reaches past the window: a box whose edges lie outside it (also
// where an ancestor clips it from view), a control (button, link, field) that does not show
// whole, a box that scrolls sideways (the configuration editor excepted: its lines never wrap).
const overflows = () => driver.executeScript(`
  const W = innerWidth
  const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '') +
    ' "' + (e.textContent || '').replace(/\\s+/g, ' ').trim().slice(0, 24) + '"'
  const found = []
  const root = document.documentElement
  if (root.scrollWidth > W) found.push('the page is ' + root.scrollWidth + ' wide')
  for (const e of document.querySelectorAll('body *')) {
    const style = getComputedStyle(e)
    if (style.display === 'none' || style.visibility === 'hidden') continue
    const r = e.getBoundingClientRect()
    if (r.width === 0 && r.height === 0) continue
    // What the clipping ancestors let show; none above a fixed box clips it.
    let left = r.left, right = r.right
    for (let a = e.parentElement; a && a !== document.body && style.position !== 'fixed'; a = a.parentElement) {
      const outer = getComputedStyle(a)
      if (outer.overflowX !== 'visible') {
        const box = a.getBoundingClientRect()
        left = Math.max(left, box.left)
        right = Math.min(right, box.right)
      }
      if (outer.position === 'fixed') break
    }
    if (r.right > W + 1 || r.left < -1) found.push(name(e) + ' spans ' + Math.round(r.left) + '..' + Math.round(r.right))
    if (e.matches('button, a, input, select') && right > left &&
        (r.left < -1 || r.right > W + 1 || left - r.left > 1 || r.right - right > 1)) {
      found.push('cut control ' + name(e) + ' ' + Math.round(r.left) + '..' + Math.round(r.right))
    }
    if (e.tagName !== 'TEXTAREA' && /auto|scroll/.test(style.overflowX) && e.scrollWidth > e.clientWidth + 1) {
      found.push(name(e) + ' scrolls sideways (' + e.scrollWidth + ' in ' + e.clientWidth + ')')
    }
  }
  return found`)

// The view at both sizes, nothing past the window at either; screenshots at 980 × 760 in both
// themes and at 1120 × 860 in the light one. Back at 980 × 760 in the light theme at the end.
async function checkFits(label) {
  const found = {}
  for (const [width, height] of SIZES) {
    await setWindowSize(driver, width, height)
    await sleep(250)
    const now = await overflows()
    if (now.length) found[`${width}x${height}`] = now.slice(0, 12)
    if (width !== 980) await shot(`long-${label}-${width}-light`)
  }
  await setWindowSize(driver, 980, 760)
  await sleep(250)
  for (const name of ['dark', 'light']) {
    await showTheme(driver, name)
    await shot(`long-${label}-980-${name}`)
  }
  assert.deepEqual(found, {}, `${label}: nothing reaches past the window`)
}

// A text element: cut on one line, with the whole text in its tooltip, its direction as the text's.
const cutText = (css, index = 0) => driver.executeScript(`const e = document.querySelectorAll(arguments[0])[arguments[1]]
  if (!e) return null
  return { text: e.textContent.trim(), title: e.getAttribute('title'), dir: e.getAttribute('dir'), direction: getComputedStyle(e).direction,
    cut: e.scrollWidth > e.clientWidth, overflow: getComputedStyle(e).textOverflow, lines: e.getClientRects().length }`, css, index)

async function overrideFor(t, key, handler) {
  gateway.override(key, handler)
  t.after(() => gateway.override(key, null))
}
const refusal = [200, { success: false, message: LONG }]

test('the login toast with a long error', { skip }, async (t) => {
  await setWindowSize(driver, 980, 760)
  await waitFor('the login form', () => exists(LOGIN_FORM))
  // The page may still settle from its start (the saved-session check) in its first moments.
  await sleep(800)
  await waitFor('the login form', () => exists(LOGIN_FORM))
  // At rest the form keeps no empty room for the toast: the button follows the password field
  // at the form's gap.
  const gap = await driver.executeScript(`const p = document.querySelector('input[name="password"]').closest('label').getBoundingClientRect()
    const b = document.querySelector('.login-form button[type="submit"]').getBoundingClientRect()
    return Math.round(b.top - p.bottom)`)
  assert.ok(gap <= 20, `the button follows the password field (${gap} px between them)`)
  await overrideFor(t, 'POST /api/user/login', () => refusal)
  for (const [name, value] of [['account', 'alice'], ['password', 'secret']]) {
    const field = await $(`input[name="${name}"]`)
    await field.clear()
    await field.sendKeys(value)
  }
  await $('.login-form button[type="submit"]').click()
  await waitFor('the toast', () => exists('.login-error-toast'))
  const detail = await cutText('.login-error-toast__content > :last-child')
  assert.equal(detail.title, detail.text, 'the whole error on hover')
  assert.ok(detail.text.includes(LONG) && detail.cut && detail.lines === 1, `the error is cut on one line (${JSON.stringify(detail)})`)
  await checkFits('login')
  // The toast ends by itself after 5 s, which a slow machine may have reached by now.
  await driver.executeScript(`document.querySelector('.login-error-toast__close')?.click()`)
})

test('the overview with long names and errors', { skip }, async (t) => {
  await signInAsAlice(driver)
  await waitFor('the top models', async () => (await driver.findElements(By.css('.health-models__row'))).length === 4)

  const user = await cutText('.user-menu__name')
  assert.equal(user.dir, 'auto')
  assert.ok(user.cut && user.title === user.text, `the account name is cut, whole on hover (${JSON.stringify(user)})`)

  // Model names: cut with an ellipsis, whole on hover; the rate stays whole at the row's end and
  // the row stays in its column.
  const rows = await driver.executeScript(`return [...document.querySelectorAll('.health-models__row')].map((row) => {
    const name = row.querySelector('.health-models__meta > span')
    const rate = row.querySelector('.health-models__rate').getBoundingClientRect()
    const box = row.getBoundingClientRect()
    const column = row.closest('.health-models__column').getBoundingClientRect()
    return { text: name.textContent, title: name.getAttribute('title'), dir: name.getAttribute('dir'),
      direction: getComputedStyle(name).direction, cut: name.scrollWidth > name.clientWidth,
      overflow: getComputedStyle(name).textOverflow, nameRight: name.getBoundingClientRect().right,
      rateLeft: rate.left, rateRight: rate.right, rowRight: box.right, columnRight: column.right }
  })`)
  for (const row of rows) {
    assert.equal(row.title, row.text, 'the whole name on hover')
    assert.equal(row.dir, 'auto')
    assert.ok(row.nameRight <= row.rateLeft && row.rateRight <= row.rowRight + 0.5 && row.rowRight <= row.columnRight + 0.5,
      `name, rate and row stay apart and inside the column (${JSON.stringify(row)})`)
  }
  assert.ok(rows[0].cut && rows[0].overflow === 'ellipsis', 'a long model name is cut with an ellipsis')
  assert.equal(rows.find((r) => r.text === ARABIC)?.direction, 'rtl', 'a right-to-left name keeps its start')
  await driver.executeScript('document.querySelector(".health-models").scrollIntoView()')
  await checkFits('models')

  // The errors of both loads; the models of the last summary stay.
  await overrideFor(t, 'GET /api/log/self/stat', () => refusal)
  await overrideFor(t, 'GET /api/perf-metrics/summary', () => refusal)
  await clickWhenStill(driver, '.overview-surface__header .icon-action-button')
  await waitFor('both error lines', async () => (await driver.findElements(By.css('.overview-surface > .inline-error'))).length === 2, 20000)
  await checkFits('overview')
})

test('the support view with long texts and an error', { skip }, async (t) => {
  await driver.executeScript('location.hash = "#/dashboard?section=support"')
  await waitFor('the support cards', async () =>
    (await driver.findElements(By.css('.support-channel-card:not(.support-channel-card--skeleton) img'))).length === 2)
  await sleep(300)
  // The QR pictures: square, whole and centred inside their frames' padding.
  const frames = await driver.executeScript(`return [...document.querySelectorAll('.support-channel-card__qr')].map((f) => {
    const s = getComputedStyle(f)
    const box = f.getBoundingClientRect()
    const inner = { left: box.left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft),
      right: box.right - parseFloat(s.borderRightWidth) - parseFloat(s.paddingRight),
      top: box.top + parseFloat(s.borderTopWidth) + parseFloat(s.paddingTop),
      bottom: box.bottom - parseFloat(s.borderBottomWidth) - parseFloat(s.paddingBottom) }
    const i = f.querySelector('img').getBoundingClientRect()
    return { frame: [box.width, box.height], image: [i.width, i.height],
      inside: i.left >= inner.left - 0.5 && i.right <= inner.right + 0.5 && i.top >= inner.top - 0.5 && i.bottom <= inner.bottom + 0.5,
      centred: Math.abs((i.left - inner.left) - (inner.right - i.right)) <= 1 && Math.abs((i.top - inner.top) - (inner.bottom - i.bottom)) <= 1 }
  })`)
  for (const f of frames) {
    assert.ok(Math.abs(f.frame[0] - f.frame[1]) <= 0.5 && Math.abs(f.image[0] - f.image[1]) <= 0.5 && f.inside && f.centred,
      `a square picture, whole and centred in a square frame (${JSON.stringify(f)})`)
  }
  await overrideFor(t, 'GET /api/status', () => refusal)
  await clickWhenStill(driver, '.support-refresh-button')
  await waitFor('the error line', () => exists('.support-surface > .inline-error'))
  await checkFits('support')
})

test('the environment card and the key dialog with long names and errors', { skip }, async (t) => {
  await driver.executeScript('location.hash = "#/dashboard?section=environment"')
  await waitFor('the card', () => exists('.dashboard-card--environment'))
  await waitFor('the scan', async () => (await driver.findElements(By.css('.environment-path-list span'))).length > 0, 20000)
  await checkFits('environment')

  const codexRow = `//article[${cls('environment-item')}][.//*[${cls('environment-name')}][normalize-space()='Codex CLI']]`
  await (await $x(`${codexRow}//button[normalize-space()='一键配置']`)).click()
  await waitFor('the keys', async () => (await driver.findElements(By.css('.token-option .token-name'))).length === 3)
  await waitFor('the groups', async () => !(await driver.executeScript(
    'return [...document.querySelectorAll(".token-group-select__text")].some((e) => e.textContent.includes("读取中"))')))
  const names = await driver.executeScript(`return [...document.querySelectorAll('.token-option .token-name, .token-group-select__text')].map((e) => ({
    text: e.textContent.trim(), title: e.getAttribute('title'), dir: e.getAttribute('dir'), direction: getComputedStyle(e).direction }))`)
  for (const n of names) assert.equal(n.dir, 'auto', `names carry their own direction (${n.text.slice(0, 20)})`)
  assert.equal(names.find((n) => n.text === ARABIC)?.direction, 'rtl', 'the right-to-left key name keeps its start in view')
  assert.equal(names.find((n) => n.text === long('key-'))?.title, long('key-'), 'the whole key name on hover')

  await overrideFor(t, 'POST /api/token/', () => refusal)
  await clickWhenStill(driver, '.token-create-button')
  await waitFor('the error line', async () => ((await driver.executeScript(
    'return document.querySelector(".api-key-dialog .inline-error")?.textContent ?? ""')) ?? '').includes(LONG.slice(0, 40)))
  await checkFits('key-dialog')

  // Configure with the short key, so that the tool has a file to show.
  const shortRow = `//div[${cls('token-option')}][.//*[${cls('token-name')}][normalize-space()='short-key']]`
  await (await $x(`${shortRow}//button[${cls('token-configure-button')}]`)).click()
  await waitFor('the dialog to close', async () => !(await exists('.api-key-dialog')), 20000)
})

test('the configuration dialog with a long path, its backups and its confirmation', { skip }, async () => {
  const codexRow = `//article[${cls('environment-item')}][.//*[${cls('environment-name')}][normalize-space()='Codex CLI']]`
  await (await $x(`${codexRow}//button[normalize-space()='查看配置']`)).click()
  await waitFor('the file', () => exists('textarea.config-editor'))
  // A file of some 21 KB, backed up until the list scrolls: sizes of five characters beside a
  // scroll bar.
  appendFileSync(join(home, '.codex', 'config.toml'), `# ${'x'.repeat(21500)}\n`)
  for (let n = 1; n <= 4; n += 1) {
    await clickWhenStill(driver, '.modal-panel--wide .modal-actions .secondary-button')
    await waitFor('the backups', async () => (await driver.findElements(By.css('.config-backup-item'))).length === 2 * n, 20000)
  }
  // Each backup's time and size show whole.
  const sizes = new Set()
  for (const [width, height] of SIZES) {
    await setWindowSize(driver, width, height)
    await sleep(250)
    const lines = await driver.executeScript(`return [...document.querySelectorAll('.config-backup-item small')].map((s) => ({
      text: s.textContent, title: s.getAttribute('title'),
      whole: [...s.children].every((part) => part.scrollWidth <= part.clientWidth + 0.5 && part.getBoundingClientRect().right <= s.getBoundingClientRect().right + 0.5) }))`)
    for (const line of lines) {
      assert.match(line.text, /^\d\d\/\d\d \d\d:\d\d · \d+(\.\d)? (B|KB|MB)$/)
      sizes.add(line.text.split(' · ')[1])
      assert.equal(line.title, line.text)
      assert.ok(line.whole, `the time and the size show whole at ${width} (${JSON.stringify(line)})`)
    }
  }
  assert.ok([...sizes].some((size) => /^21\.\d KB$/.test(size)), `a backup of some 21 KB (${[...sizes]})`)
  await checkFits('config-dialog')

  // Edits, then close: the confirmation stands over the dialog, opaque in both themes.
  await (await $('textarea.config-editor')).sendKeys('# edited')
  await driver.executeScript('document.querySelector(".modal-panel--wide .modal-close-button").click()')
  await waitFor('the confirmation', async () => (await driver.findElements(By.css('.modal-backdrop'))).length === 2)
  const alpha = await driver.executeScript(`const panels = document.querySelectorAll('.modal-backdrop .modal-panel')
    const s = getComputedStyle(panels[panels.length - 1])
    return s.backgroundColor`)
  assert.match(alpha, /^rgb\(/, `the confirmation lies on a solid colour (${alpha})`)
  await checkFits('config-confirm')
  await $x('//button[normalize-space()="放弃修改"]').then((b) => b.click())
  await waitFor('the dialogs to close', async () => !(await exists('.modal-backdrop')))
})

test('the wallet with long names and a long payment error', { skip }, async (t) => {
  await (await $x('//nav[@aria-label="控制台导航"]//button[normalize-space()="钱包"]')).click()
  await waitFor('the wallet', async () => (await hash()) === '#/wallet')
  await waitFor('the options', async () => (await driver.findElements(By.css('.wallet-topup-option:not(.wallet-topup-option--skeleton)'))).length > 0)
  await overrideFor(t, 'POST /api/user/pay', () => refusal)
  await clickWhenStill(driver, '.wallet-payment-option')
  await waitFor('the error line', async () => ((await driver.executeScript(
    'return document.querySelector(".wallet-surface > .inline-error")?.textContent ?? ""')) ?? '').includes(LONG.slice(0, 40)))
  await checkFits('wallet')
  await driver.executeScript('document.querySelector(".wallet-topup-card__actions").scrollIntoView()')
  // The plans tab, with its long plan.
  const plans = await driver.findElements(By.xpath('//button[normalize-space()="订阅套餐"]'))
  if (plans.length) {
    await plans[0].click()
    await waitFor('the plans', () => exists('.wallet-subscription-card:not(.wallet-subscription-card--skeleton)'))
    await checkFits('wallet-plans')
  }
})

test('the redemption dialog with a long error', { skip }, async (t) => {
  await overrideFor(t, 'POST /api/user/topup', () => refusal)
  await driver.executeScript('document.querySelector(".wallet-topup-card__actions").scrollIntoView()')
  await (await $x(`//div[${cls('wallet-topup-card__actions')}]//button[normalize-space()='兑换码']`)).click()
  await waitFor('the dialog', () => exists('input[name="redeem-code"]'))
  await (await $('input[name="redeem-code"]')).sendKeys('GIFT')
  await $x('//div[contains(@class,"modal-actions")]//button[normalize-space()="兑换"]').then((b) => b.click())
  await waitFor('the error line', () => exists('.wallet-redeem-dialog .inline-error'))
  await checkFits('redeem-dialog')
  await $x('//div[contains(@class,"modal-actions")]//button[normalize-space()="取消"]').then((b) => b.click())
  await waitFor('the dialog to close', async () => !(await exists('.wallet-redeem-dialog')))
})

test('the orders dialog with long ids, texts and a long error', { skip }, async (t) => {
  await driver.executeScript('document.querySelector(".wallet-topup-card__actions").scrollIntoView()')
  await (await $x(`//div[${cls('wallet-topup-card__actions')}]//button[normalize-space()='订单历史']`)).click()
  await waitFor('the orders', async () => (await driver.findElements(By.css('.wallet-orders-row'))).length === 3)
  // Ids of nine and eleven digits show whole, clear of the amount column.
  for (const [width, height] of SIZES) {
    await setWindowSize(driver, width, height)
    await sleep(250)
    const users = await driver.executeScript(`return [...document.querySelectorAll('.wallet-orders-row')].map((row) => {
      const user = row.children[1], amount = row.children[2]
      const range = document.createRange()
      range.selectNodeContents(user)
      return { text: user.textContent, textRight: range.getBoundingClientRect().right, amountLeft: amount.getBoundingClientRect().left }
    })`)
    for (const u of users) assert.ok(u.textRight <= u.amountLeft - 4, `the user id ${u.text} stays clear of the amount at ${width} (${JSON.stringify(u)})`)
  }
  await checkFits('orders-dialog')

  await overrideFor(t, 'GET /api/user/topup', () => refusal)
  await $x('//div[contains(@class,"wallet-orders-toolbar")]//button').then((b) => b.click())
  await waitFor('the error row', () => exists('.wallet-orders-empty--error'))
  const error = await driver.executeScript(`const e = document.querySelector('.wallet-orders-empty--error')
    return { text: e.textContent, lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight || '20')),
      height: e.clientHeight, whole: e.scrollWidth <= e.clientWidth + 1 }`)
  assert.ok(error.text.includes(LONG) && error.whole && error.height > 60, `the error wraps and reads whole (${JSON.stringify(error)})`)
  await checkFits('orders-error')
})
