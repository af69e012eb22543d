// Layouts that hold still and texts that fit, in the real window at its smallest size (980 × 760)
// against the loopback fake gateway: the login toast and the support view's copy notice move
// nothing, a long account name is cut in the toolbar, the wallet's top-up tiles keep their lines
// whole, a failed order or load shows its error in view, error lines and model names can be
// selected, and the payment page posts fields whose names are the form's own members. Screenshots
// in both themes.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { By } from 'selenium-webdriver'
import {
  TITLE, startSession, appWindows, geometry, waitFor, sleep, screenshot, clickWhenStill, signInAsAlice, LOGIN_FORM, pageReaders,
  showTheme as showThemeOf, withFakeGateway,
} from './lib.mjs'
import { userRecord } from './fake-gateway.mjs'
import { startFakeProvider } from './fake-provider.mjs'

const run = promisify(execFile)

// Longer than the toolbar has room for.
const LONG_NAME = '华东区域企业客户服务与结算中心运维值班组 · 张三丰 (alice@example.com)'

let gateway = null
let provider = null
let driver = null

const { skip } = withFakeGateway({
  accounts: { alice: { password: 'secret', user: userRecord({ display_name: LONG_NAME }) } },
  session: () => driver,
  started: async (g) => {
    gateway = g
    provider = await startFakeProvider()
    driver = await startSession()
    await windowSize(980, 760)
  },
  cleanUp: () => provider?.close(),
})

const { $, exists, text, hash, shot } = pageReaders(() => driver)

async function windowSize(width, height) {
  const [id] = await waitFor('the main window', () => appWindows(TITLE).then((ids) => (ids.length ? ids : null)))
  await run('xdotool', ['windowsize', id, String(width), String(height)])
  await waitFor(`a ${width} × ${height} window`, async () => {
    const g = await geometry(id)
    const inner = await driver.executeScript('return [innerWidth, innerHeight]')
    return g.width === width && g.height === height && inner[0] === width && inner[1] === height
  })
}

// Where each part is laid out on the page; null for a part that is missing. Layout offsets, so
// that the lift of a hovered button does not count as a move.
const boxes = (selectors) => driver.executeScript(`return arguments[0].map((css) => {
  const e = document.querySelector(css)
  if (!e) return null
  let left = 0, top = 0
  for (let n = e; n; n = n.offsetParent) {
    left += n.offsetLeft
    top += n.offsetTop
  }
  return { css, left, top, width: e.offsetWidth, height: e.offsetHeight }
})`, selectors)

// Whether the element stands whole inside the window and is what the window shows at its middle.
const inView = (css) => driver.executeScript(`const e = document.querySelector(arguments[0])
  if (!e) return { found: false }
  const r = e.getBoundingClientRect()
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
  return { found: true, top: r.top, bottom: r.bottom, height: innerHeight,
    whole: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,
    shown: hit !== null && (hit === e || e.contains(hit)) }`, css)

// What a double click on the element's first word selects, as a user would copy it.
async function doubleClickSelection(css) {
  // The offset of the text's first glyph from the element's centre, where WebDriver aims.
  const [x, y] = await driver.executeScript(`const e = document.querySelector(arguments[0])
    const box = e.getBoundingClientRect()
    const range = document.createRange()
    range.selectNodeContents(e)
    const first = [...range.getClientRects()].find((r) => r.width > 0) ?? box
    return [Math.round(first.left + 4 - (box.left + box.width / 2)), Math.round(first.top + first.height / 2 - (box.top + box.height / 2))]`, css)
  await driver.executeScript('getSelection().removeAllRanges()')
  await driver.actions().move({ origin: await $(css), x, y }).doubleClick().perform()
  const picked = await driver.executeScript('return getSelection().toString()')
  // Off the text again, so that no tooltip of it stays on the screen for later screenshots.
  await driver.actions().move({ origin: 'viewport', x: 1, y: 1 }).perform()
  return picked
}

async function typeInto(css, value) {
  const field = await $(css)
  await field.clear()
  await field.sendKeys(value)
}

// The theme as the frame stores the choice, and the page loaded again with it; `ready` is what
// the page shows once it stands. (A click on the toolbar's switch would leave its tooltip on the
// screenshots: WebDriver's pointer never moves off it.)
const showTheme = (name, ready) => showThemeOf(driver, name, { reload: ready })

test('the login toast moves none of the form\'s parts', { skip }, async () => {
  const parts = ['.login-form', 'input[name="account"]', 'input[name="password"]', '.login-form button[type="submit"]', '.login-links']
  for (const name of ['light', 'dark']) {
    await showTheme(name, LOGIN_FORM)
    await sleep(300)
    const resting = await boxes(parts)
    await shot(`layout-00-login-${name}`)
    await typeInto('input[name="account"]', 'alice')
    await typeInto('input[name="password"]', 'wrong password')
    await $('.login-form button[type="submit"]').click()
    await waitFor('the toast', () => exists('.login-error-toast'))
    assert.deepEqual(await boxes(parts), resting, 'the toast came without moving the form')
    // Laid over the heading, inside the form: it covers no field, button or link.
    const [toast, form, ...covered] = await boxes(['.login-error-toast', '.login-form', 'label:has(input[name="account"])',
      'input[name="password"]', '.login-form button[type="submit"]', '.login-links'])
    const apart = (a, b) => a.top + a.height <= b.top || b.top + b.height <= a.top || a.left + a.width <= b.left || b.left + b.width <= a.left
    assert.ok(toast.top >= form.top && toast.left >= form.left && toast.left + toast.width <= form.left + form.width &&
      covered.every((part) => apart(toast, part)),
      `the toast lies in the form over none of its fields and buttons (${JSON.stringify({ toast, form, covered })})`)
    await shot(`layout-01-login-toast-${name}`)
    assert.notEqual(await doubleClickSelection('.login-error-toast__content > :last-child'), '', 'the error can be selected')
    await $('.login-error-toast__close').click()
    await waitFor('the toast to go', async () => !(await exists('.login-error-toast')))
    assert.deepEqual(await boxes(parts), resting, 'the toast went without moving the form')
  }
})

test('a long account name is cut in the toolbar and shown whole on hover', { skip }, async () => {
  await showTheme('light', LOGIN_FORM)
  await signInAsAlice(driver)
  await waitFor('the user menu', () => exists('.user-menu__name'))
  const name = await driver.executeScript(`const e = document.querySelector('.user-menu__name')
    const bar = document.querySelector('.console-shellbar').getBoundingClientRect()
    const trigger = document.querySelector('.user-menu__trigger').getBoundingClientRect()
    const workspace = document.querySelector('.console-workspace')
    return { text: e.textContent, title: e.getAttribute('title'), cut: e.scrollWidth > e.clientWidth,
      overflow: getComputedStyle(e).textOverflow, lines: e.getClientRects().length, trigger: trigger.width,
      barHeight: bar.height, triggerHeight: trigger.height, inBar: trigger.left >= bar.left && trigger.right <= bar.right,
      sideways: workspace.scrollWidth - workspace.clientWidth }`)
  assert.equal(name.text, LONG_NAME)
  assert.equal(name.title, LONG_NAME, 'the whole name on hover')
  assert.equal(name.cut, true, 'the name is cut')
  assert.equal(name.overflow, 'ellipsis')
  assert.equal(name.lines, 1)
  assert.ok(name.inBar && name.sideways === 0, `the toolbar keeps inside the workspace (${JSON.stringify(name)})`)
  assert.ok(name.barHeight === name.triggerHeight, `the toolbar stays one row (${JSON.stringify(name)})`)
  await $('.user-menu__trigger').click()
  await waitFor('the menu', () => exists('.user-menu__dropdown'))
  await shot('layout-02-user-name-light')
  await showTheme('dark', '.user-menu__trigger')
  await $('.user-menu__trigger').click()
  await waitFor('the menu', () => exists('.user-menu__dropdown'))
  await shot('layout-03-user-name-dark')
  await showTheme('light', '.user-menu__trigger')
})

test('model names on the overview can be selected', { skip }, async () => {
  await waitFor('the top models', () => exists('.health-models__row'))
  const picked = await doubleClickSelection('.health-models__row .health-models__meta > span')
  assert.ok(picked !== '' && 'gpt-4o'.startsWith(picked), `selected "${picked}"`)
  assert.equal(await doubleClickSelection('.health-models__heading'), '', 'the rest of the chrome is not selectable')
})

test('the support view\'s copy notice moves nothing', { skip }, async () => {
  await driver.executeScript('location.hash = "#/dashboard?section=support"')
  await waitFor('the support cards', async () =>
    (await driver.findElements(By.css('.support-channel-card:not(.support-channel-card--skeleton) img'))).length === 2)
  const parts = ['.support-hero', '.support-channel-grid', '.support-channel-card:nth-child(2)', '.support-copy-button', '.support-link-strip']
  for (const name of ['dark', 'light']) {
    await showTheme(name, '.support-channel-card:not(.support-channel-card--skeleton) img')
    await sleep(500)
    const resting = await boxes(parts)
    await clickWhenStill(driver, '.support-copy-button')
    await waitFor('the copy notice', async () => /^(QQ群号已复制。|复制失败，请手动复制。)$/.test((await text('.support-surface .inline-success')) ?? ''))
    assert.deepEqual(await boxes(parts), resting, 'the notice came without moving anything')
    const notice = await inView('.support-surface .inline-success')
    assert.ok(notice.whole && notice.shown, `the notice is in view (${JSON.stringify(notice)})`)
    await screenshot(driver, `layout-04-support-copy-${name}`)
    await waitFor('the notice to go', async () => !(await exists('.support-surface .inline-success')), 5000, 100)
    assert.deepEqual(await boxes(parts), resting, 'the notice went without moving anything')
  }
})

// Tiles with long figures and discounts on each: amounts up to five digits, prices to match.
const MANY_OPTIONS = {
  amount_options: [10, 50, 100, 500, 1000, 5000, 10000],
  discount: { 100: 0.95, 500: 0.9, 1000: 0.85, 5000: 0.8, 10000: 0.75 },
  enable_redemption: true,
}

// Each text of each tile: how many lines it takes and whether it stays inside the tile's padding.
const tileTexts = () => driver.executeScript(`
  return [...document.querySelectorAll('.wallet-topup-option:not(.wallet-topup-option--skeleton)')].map((tile) => {
    const box = tile.getBoundingClientRect()
    const style = getComputedStyle(tile)
    const left = box.left + parseFloat(style.paddingLeft), right = box.right - parseFloat(style.paddingRight)
    const problems = []
    const walker = document.createTreeWalker(tile, NodeFilter.SHOW_TEXT)
    for (let node; (node = walker.nextNode());) {
      const words = node.textContent.trim()
      if (!words) continue
      const range = document.createRange()
      range.selectNodeContents(node)
      const rects = [...range.getClientRects()].filter((r) => r.width > 0)
      if (new Set(rects.map((r) => Math.round(r.top))).size > 1) problems.push('wraps: ' + words)
      if (rects.some((r) => r.left < left - 0.5 || r.right > right + 0.5 || r.bottom > box.bottom - 0.5)) problems.push('spills: ' + words)
    }
    return { tile: tile.innerText.replace(/\\s+/g, ' ').trim(), problems }
  })`)
const columns = (css) => driver.executeScript(
  'return getComputedStyle(document.querySelector(arguments[0])).gridTemplateColumns.split(" ").length', css)

test('the wallet\'s top-up tiles keep every line whole, in fewer columns where three do not fit', { skip }, async (t) => {
  const options = gateway.state.wallet.topupInfo
  t.after(() => {
    gateway.state.wallet.topupInfo = options
  })
  gateway.state.wallet.topupInfo = MANY_OPTIONS
  await (await driver.findElement(By.xpath('//nav[@aria-label="控制台导航"]//button[normalize-space()="钱包"]'))).click()
  await waitFor('the wallet', async () => (await hash()) === '#/wallet')
  await waitFor('the options', async () => (await driver.findElements(By.css('.wallet-topup-option:not(.wallet-topup-option--skeleton)'))).length === 7)
  // At 1110 the three tiles are 151 wide, about the narrowest they come in three columns.
  for (const [width, height, want] of [[980, 760, 2], [1110, 760, 3], [1120, 860, 3], [980, 760, 2]]) {
    await windowSize(width, height)
    await sleep(200)
    assert.equal(await columns('.wallet-topup-grid'), want, `${want} columns at ${width}`)
    const bad = (await tileTexts()).filter((tile) => tile.problems.length)
    assert.deepEqual(bad, [], `every line whole at ${width}`)
  }
  assert.equal(await text('.wallet-topup-option:nth-child(7) .wallet-topup-option__amount'), '$10,000')

  // The invite link: cut with an ellipsis, whole on hover.
  const link = await driver.executeScript(`const e = document.querySelector('input[name="invite-link"]')
    return { value: e.value, title: e.getAttribute('title'), overflow: getComputedStyle(e).textOverflow }`)
  assert.equal(link.value, `${gateway.url}/sign-up?aff=Q8X2`)
  assert.equal(link.title, link.value)
  assert.equal(link.overflow, 'ellipsis')

  for (const name of ['light', 'dark']) {
    await showTheme(name, '.wallet-topup-option:not(.wallet-topup-option--skeleton)')
    await driver.executeScript('document.querySelector(".wallet-topup-card").scrollIntoView()')
    await shot(`layout-05-wallet-tiles-980-${name}`)
  }
})

// A new load of the wallet page: the old page is gone once its mark is.
async function reloadWallet() {
  await driver.executeScript('window.__oldPage = true; location.reload()')
  await waitFor('the reloaded page', async () => (await driver.executeScript('return window.__oldPage === undefined')) && (await hash()) === '#/wallet')
  await waitFor('the wallet', () => exists('.wallet-surface'))
}

// The options column is narrow at 980; the order's error line stands below the cards.
test('a failed 微信支付 at 980 × 760 shows its error in view, and it can be selected', { skip }, async (t) => {
  const refusal = '支付通道维护中，请稍后再试。'
  gateway.override('POST /api/user/pay', () => [200, { success: false, message: refusal }])
  t.after(() => gateway.override('POST /api/user/pay', null))
  for (const name of ['light', 'dark']) {
    await showTheme(name, '.wallet-topup-option:not(.wallet-topup-option--skeleton)')
    const orders = gateway.requestsTo('/api/user/pay').length
    await clickWhenStill(driver, '.wallet-payment-option')
    await waitFor('the order request', () => gateway.requestsTo('/api/user/pay').length === orders + 1)
    await waitFor('the error line', async () => ((await text('.wallet-surface > .inline-error')) ?? '').includes(refusal))
    const line = await inView('.wallet-surface > .inline-error')
    assert.ok(line.whole && line.shown, `the error is in view (${JSON.stringify(line)})`)
    const button = await inView('.wallet-payment-option')
    assert.ok(button.whole, `the pay button stays in view (${JSON.stringify(button)})`)
    await shot(`layout-06-payment-error-980x760-${name}`)
  }
  assert.notEqual(await doubleClickSelection('.wallet-surface > .inline-error'), '', 'the error can be selected')
})

test('a failed load of the wallet shows its error in view', { skip }, async (t) => {
  gateway.override('GET /api/user/topup/info', () => [500, { success: false, message: 'upstream down' }])
  t.after(() => gateway.override('GET /api/user/topup/info', null))
  await reloadWallet()
  await waitFor('the error line', async () => ((await text('.wallet-surface > .inline-error')) ?? '') !== '')
  await sleep(300)
  const line = await inView('.wallet-surface > .inline-error')
  assert.ok(line.whole && line.shown, `the error is in view (${JSON.stringify(line)})`)
  await shot('layout-07-wallet-load-error-980x760-dark')
})

// A field named like one of the form's members (submit, action, method) once hid that member:
// form.submit was the field, and nothing was posted.
test('the payment page posts fields named submit, action and method', { skip }, async (t) => {
  const fields = { submit: '确认支付', action: 'pay', method: 'wxpay', money: 10 }
  gateway.override('POST /api/user/pay', () => [200, { success: true, message: 'success', url: `${provider.url}/pay`, data: fields }])
  t.after(() => gateway.override('POST /api/user/pay', null))
  await reloadWallet()
  await waitFor('the options', async () => (await driver.findElements(By.css('.wallet-topup-option:not(.wallet-topup-option--skeleton)'))).length > 0)
  const posts = provider.requestsTo('/pay').length
  await clickWhenStill(driver, '.wallet-payment-option')
  await waitFor('the form post at the provider', () => provider.requestsTo('/pay').length === posts + 1, 20000)
  const post = provider.requestsTo('/pay').at(-1)
  assert.equal(post.method, 'POST')
  // In the order the native side hands the fields over (by name).
  assert.deepEqual(post.form, [['action', 'pay'], ['method', 'wxpay'], ['money', '10'], ['submit', '确认支付']])
  await $('.wallet-payment-dialog__close-action').click()
  await waitFor('the confirmation', () => exists('.wallet-payment-confirm'))
  await driver.findElement(By.xpath('//button[normalize-space()="确认关闭"]')).click()
  await waitFor('the dialog to close', async () => !(await exists('.modal-backdrop--payment')))
})
