// The wallet page in the real program against the fake gateway on loopback: the figures of a
// scripted account, the debounced and ordered price quote, the minimum amount, redemption codes,
// the order history with its pages, the administrator's view, and screenshots of the page and
// its dialogs in both themes and at both width breakpoints.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import {
  startSession, endSession, waitFor, sleep, signInAsAlice, setWindowSize, LOGIN_FORM, pageReaders, showTheme as showThemeOf, withFakeGateway,
} from './lib.mjs'
import { userRecord } from './fake-gateway.mjs'
import { orderRecord } from './fake-gateway-wallet.mjs'

// The scripted account: 12345678 quota units of balance, 2500000 used, 1234567 requests, and
// 750000 units (of 5000000 so far) waiting from three invited users.
const alice = () => userRecord({
  quota: 12345678,
  used_quota: 2500000,
  request_count: 1234567,
  aff_quota: 750000,
  aff_history_quota: 5000000,
  aff_count: 3,
})

let gateway = null
let driver = null
const { skip } = withFakeGateway({
  accounts: { alice: { password: 'secret', user: alice() } },
  session: () => driver,
  started: (g) => { gateway = g },
})

const { $, $$, exists, text, texts, hash, shot } = pageReaders(() => driver)
const buttonByText = async (scope, label) => {
  for (const button of await $$(`${scope} button`)) {
    if ((await button.getText()).trim() === label) return button
  }
  throw new Error(`no button "${label}" in ${scope}`)
}
const quotes = () => gateway.state.wallet.quoteLog
const bodyOf = (request) => JSON.parse(request.body)

async function signInToWallet() {
  if (driver) await endSession(driver)
  driver = await startSession()
  await waitFor('the interface to settle', async () => (await exists(LOGIN_FORM)) || (await exists('.user-menu')))
  if (await exists(LOGIN_FORM)) await signInAsAlice(driver)
  await (await buttonByText('.console-nav', '钱包')).click()
  await waitFor('the wallet', async () => (await hash()) === '#/wallet')
  await waitFor('the top-up options', async () => (await $$('.wallet-topup-option:not(.wallet-topup-option--skeleton)')).length === 3)
}

// Replaces what a field holds by typing, as a user would: select all, delete, then each chunk.
async function replaceText(field, ...chunks) {
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await field.sendKeys(Key.BACK_SPACE)
  for (const chunk of chunks) await field.sendKeys(chunk)
}

const typeAmount = async (...chunks) => replaceText(await $('input[name="topup-amount"]'), ...chunks)

const total = () => text('.wallet-checkout-panel__total')

test('the wallet shows the figures of the scripted account', { skip }, async () => {
  gateway.state.wallet.quoteLog = []
  await signInToWallet()
  await waitFor('the balance', async () => (await text('[data-figure="balance"]')) === '$24.69')
  assert.equal(await text('[data-figure="usage"]'), '$5.00')
  // Grouped as in zh-CN whatever the system's locale (a C or POSIX one groups nothing).
  assert.equal(await text('[data-figure="requests"]'), '1,234,567')
  assert.deepEqual(await texts('.wallet-summary-card__label'), ['当前余额', '总用量', 'API 请求'])
  assert.deepEqual(await texts('.wallet-summary-card__subtext'), ['剩余额度', '总消耗额度', '总请求数'])
  assert.equal(await text('[data-figure="pending"]'), '$1.50')
  assert.equal(await text('[data-figure="income"]'), '$10.00')
  assert.equal(await text('[data-figure="invites"]'), '3')
  await waitFor('the invite code', async () =>
    (await $('input[name="invite-link"]').getAttribute('value')) === `${gateway.url}/sign-up?aff=Q8X2`)

  await $('button[aria-label="复制邀请链接"]').click()
  await waitFor('the copy notice', async () => (await text('.wallet-surface > .inline-success')) === '邀请链接已复制。')
  assert.equal(await driver.executeAsyncScript(
    'const done = arguments[0]; navigator.clipboard.readText().then(done, (e) => done(`refused: ${e}`))'),
  `${gateway.url}/sign-up?aff=Q8X2`)

  // Options in ascending order with their prices; the first is chosen and priced without a quote.
  assert.deepEqual(await texts('.wallet-topup-option__amount'), ['$10', '$50', '$100'])
  assert.deepEqual(await texts('.wallet-topup-option__price'), ['需支付 ¥72', '需支付 ¥360', '需支付 ¥648'])
  assert.deepEqual(await texts('.wallet-topup-option__badge'), ['10% 优惠'])
  assert.deepEqual(await texts('.wallet-topup-option__original'), ['原价 ¥720'])
  assert.deepEqual(await texts('.wallet-topup-option__save'), ['省 ¥72'])
  assert.equal(await text('.wallet-topup-option--active .wallet-topup-option__amount'), '$10')
  assert.equal(await total(), '¥72')
  assert.equal(await $('input[name="topup-amount"]').getAttribute('value'), '10')
  // The three option prices came with the options; the page itself asked for none.
  assert.deepEqual(quotes().map((q) => q.amount), [100, 10, 50])

  // The order history is read in the background, 20 to a page.
  await waitFor('the first orders request', async () => gateway.requestsTo('/api/user/topup/self').length === 1)
  assert.equal(gateway.requestsTo('/api/user/topup/self')[0].url, '/api/user/topup/self?p=1&page_size=20')

  // Plans: the tabs, and each plan's texts.
  assert.deepEqual(await texts('[role="tablist"] [role="tab"]'), ['添加资金', '订阅套餐'])
  await (await buttonByText('.wallet-product-tabs', '订阅套餐')).click()
  await waitFor('the plan cards', async () => (await $$('.wallet-subscription-card')).length === 2)
  assert.deepEqual(await texts('.wallet-subscription-card h4'), ['专业版', '体验版'])
  assert.deepEqual(await texts('.wallet-subscription-card__description'), ['适合团队的大额度套餐', '订阅套餐以获取模型访问权限'])
  assert.deepEqual(await texts('.wallet-subscription-card__duration'), ['1个月', '7 天'])
  assert.deepEqual(await texts('.wallet-subscription-card__price'), ['¥199.00', '$9.90'])
  assert.deepEqual(await texts('.wallet-subscription-card__meta dd'),
    ['$500', '每月', '用余额继续', '不限额度', '不重置', '用完即停'])
  assert.equal(await text('.wallet-product-tab--active'), '订阅套餐')
  await shot('wallet-01-plans-wide-light')
  await (await buttonByText('.wallet-product-tabs', '添加资金')).click()
  await waitFor('the balance tab', async () => await exists('.wallet-checkout-panel'))
})

test('typing an amount sends one quote 500 ms after the last key', { skip }, async (t) => {
  await typeAmount()
  await waitFor('the empty-field message', async () => (await text('.wallet-custom-amount-error')) === '请输入有效的充值金额。')
  assert.equal(await total(), '¥0')
  assert.equal(await text('.wallet-checkout-panel__summary-value'), '$0')
  assert.equal(await exists('.wallet-topup-option--active'), false, 'typing deselects the option')
  assert.equal(await $('.wallet-payment-option').isEnabled(), false)

  // Measured inside the page, so the time the native side and the gateway take does not count:
  // the last input event, and each quote call as it leaves for the bridge.
  await driver.executeScript(`
    window.__lastInput = 0
    window.__quoteCalls = []
    document.querySelector('input[name="topup-amount"]').addEventListener('input', () => { window.__lastInput = performance.now() })
    const original = window.fetch
    window.fetch = function (url, init) {
      try {
        const call = JSON.parse(init.body)
        if (call.cmd === 'wallet_amount_quote') window.__quoteCalls.push({ at: performance.now(), amount: call.args.amount })
      } catch {}
      return original.apply(this, arguments)
    }`)
  const before = quotes().length
  const field = await $('input[name="topup-amount"]')
  await field.sendKeys('3')
  await sleep(150)
  await field.sendKeys('0')
  await sleep(150)
  await field.sendKeys('0')
  await waitFor('the quoted price', async () => (await total()) === '¥2160')
  assert.deepEqual(quotes().slice(before).map((q) => q.amount), [300], 'one request, for the amount as finally typed')
  const { calls, lastInput } = await driver.executeScript('return { calls: window.__quoteCalls, lastInput: window.__lastInput }')
  assert.deepEqual(calls.map((c) => c.amount), [300])
  const delay = calls[0].at - lastInput
  assert.ok(delay >= 495 && delay < 800, `the quote left ${delay} ms after the last key`)
  t.diagnostic(`the quote left ${Math.round(delay)} ms after the last key`)
  assert.equal(await text('.wallet-checkout-panel__summary-value'), '$300')
  assert.equal(await $('.wallet-payment-option').isEnabled(), true)
})

test('a slow earlier quote never overwrites a later one', { skip }, async () => {
  gateway.state.wallet.quoteDelayMs[40] = 2500
  const before = quotes().length
  await typeAmount('40')
  await waitFor('the slow quote to be asked', () => quotes().slice(before).some((q) => q.amount === 40))
  assert.equal(await total(), '计算中')
  assert.equal(await $('.wallet-payment-option').isEnabled(), false, 'no order while a price is being worked out')

  // 40 → 405 without passing through an invalid amount; its quote answers at once.
  await $('input[name="topup-amount"]').sendKeys('5')
  await waitFor('the newer price', async () => (await total()) === '¥2916', 5000, 50)
  const slow = quotes().slice(before).find((q) => q.amount === 40)
  assert.equal(slow.answeredAt, undefined, 'the newer price showed while the older quote was still out')
  await waitFor('the slow answer', () => slow.answeredAt !== undefined, 5000)
  await sleep(800)
  assert.equal(await total(), '¥2916')
  assert.deepEqual(quotes().slice(before).map((q) => q.amount), [40, 405])
  delete gateway.state.wallet.quoteDelayMs[40]
})

test('below the minimum the text shows and no order is made', { skip }, async () => {
  await typeAmount('5')
  await waitFor('the minimum message', async () => (await text('.wallet-custom-amount-error')) === '单次充值金额不能低于 $10。')
  assert.ok(await exists('.wallet-custom-amount-row.wallet-custom-amount-row--error'))
  assert.equal(await total(), '¥0')
  const pay = await $('.wallet-payment-option')
  assert.equal(await pay.isEnabled(), false)
  await driver.executeScript('document.querySelector(".wallet-payment-option").click()')
  await sleep(600)
  assert.equal(gateway.requestsTo('/api/user/pay').length, 0)
  assert.equal(await text('.wallet-surface > .inline-error'), null)
  await shot('wallet-02-minimum-wide-light')

  // A preset option restores a payable amount with its own price.
  await (await $$('.wallet-topup-option'))[1].click()
  await waitFor('the option price', async () => (await total()) === '¥360')
  assert.equal(await exists('.wallet-custom-amount-error'), false)
})

test('a refused code shows the gateway text; a good one adds to the balance', { skip }, async () => {
  await (await buttonByText('.wallet-topup-card__actions', '兑换码')).click()
  await waitFor('the redeem dialog', async () => await exists('.wallet-redeem-dialog'))
  assert.equal(await text('.wallet-redeem-dialog h2'), '兑换码')
  assert.equal(await text('.wallet-redeem-dialog .modal-subtitle'), '输入兑换码后，额度会同步到当前账户。')
  const redeem = await buttonByText('.wallet-redeem-dialog', '兑换')
  assert.equal(await redeem.isEnabled(), false, 'nothing to redeem yet')
  const field = await $('input[name="redeem-code"]')
  await field.sendKeys('   ')
  assert.equal(await redeem.isEnabled(), false, 'a blank code is not sent')

  await replaceText(field, 'NOPE-1', Key.ENTER)
  await waitFor('the refusal', async () => (await text('.wallet-redeem-dialog .inline-error')) === '无效的兑换码')
  assert.deepEqual(bodyOf(gateway.requestsTo('/api/user/topup').at(-1)), { key: 'NOPE-1' })
  assert.equal(await $('input[name="redeem-code"]').getAttribute('value'), 'NOPE-1', 'the code stays')
  await shot('wallet-03-redeem-error-wide-light')

  const summaries = gateway.requestsTo('/api/user/self').length
  const infos = gateway.requestsTo('/api/user/topup/info').length
  const histories = gateway.requestsTo('/api/user/topup/self').length
  await replaceText(field, ' GIFT-2026 ')
  await (await buttonByText('.wallet-redeem-dialog', '兑换')).click()
  await waitFor('the success notice', async () =>
    (await text('.wallet-surface > .inline-success')) === '兑换成功，已增加 $2.00 额度。')
  await waitFor('the dialog to close', async () => !(await exists('.wallet-redeem-dialog')), 5000)
  assert.deepEqual(bodyOf(gateway.requestsTo('/api/user/topup').at(-1)), { key: 'GIFT-2026' })
  await waitFor('the new balance', async () => (await text('[data-figure="balance"]')) === '$26.69')
  assert.equal(gateway.requestsTo('/api/user/self').length, summaries + 1)
  assert.equal(gateway.requestsTo('/api/user/topup/info').length, infos + 1)
  assert.equal(gateway.requestsTo('/api/user/topup/self').length, histories + 1)
})

test('the orders dialog pages through the account\'s 45 orders', { skip }, async () => {
  await (await buttonByText('.wallet-topup-card__actions', '订单历史')).click()
  await waitFor('the first page', async () => (await text('.wallet-orders-pagination span')) === '第 1 / 3 页' &&
    (await $$('.wallet-orders-row')).length === 20)
  assert.equal(await text('.wallet-orders-dialog h2'), '订单历史')
  assert.equal(await text('.wallet-orders-dialog .modal-subtitle'), '查看当前账号的充值订单和支付状态。')
  assert.equal(await text('.wallet-orders-toolbar span'), '我的订单 · 共 45 条')
  assert.deepEqual(await texts('.wallet-orders-table__head span'), ['订单号', '额度', '支付', '方式', '状态', '时间'])
  assert.equal((await $$('.wallet-orders-row')).length, 20)
  assert.equal(await text('.wallet-orders-row .wallet-orders-row__trade'), 'USR7NO000045')
  assert.equal(gateway.requestsTo('/api/user/topup/self').at(-1).url, '/api/user/topup/self?p=1&page_size=20')
  const statuses = await driver.executeScript(`return [...document.querySelectorAll('.wallet-order-status')].slice(0, 4)
    .map((e) => [e.textContent.trim(), e.className])`)
  assert.deepEqual(statuses, [45, 44, 43, 42].map(statusOf))
  const previous = await buttonByText('.wallet-orders-pagination', '上一页')
  assert.equal(await previous.isEnabled(), false)
  await shot('wallet-04-orders-wide-light')

  // The page number moves at once; its rows follow when they arrive.
  const loaded = async (n, first) => (await text('.wallet-orders-pagination span')) === `第 ${n} / 3 页` &&
    (await text('.wallet-orders-row .wallet-orders-row__trade')) === first
  await (await buttonByText('.wallet-orders-pagination', '下一页')).click()
  await waitFor('the second page', () => loaded(2, 'USR7NO000025'))
  assert.equal(gateway.requestsTo('/api/user/topup/self').at(-1).url, '/api/user/topup/self?p=2&page_size=20')
  assert.equal((await $$('.wallet-orders-row')).length, 20)
  await (await buttonByText('.wallet-orders-pagination', '下一页')).click()
  await waitFor('the last page', () => loaded(3, 'USR7NO000005'))
  assert.equal((await $$('.wallet-orders-row')).length, 5)
  assert.equal(await (await buttonByText('.wallet-orders-pagination', '下一页')).isEnabled(), false)
  assert.equal(await (await buttonByText('.wallet-orders-pagination', '上一页')).isEnabled(), true)

  await $('.wallet-orders-dialog .modal-close-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.wallet-orders-dialog')))
})

// The main window cannot be made narrower than 980, so the narrow layout (at most 900 CSS pixels)
// is shown the way a page narrower than the window gets it: the same interface in an 880-pixel
// frame laid over the window's page, with the rest of the window covered.
async function showNarrowFrame() {
  await driver.switchTo().defaultContent()
  await driver.executeScript(`
    document.getElementById('qv-narrow')?.remove()
    document.getElementById('qv-narrow-rest')?.remove()
    const rest = document.createElement('div')
    rest.id = 'qv-narrow-rest'
    rest.style.cssText = 'position:fixed;inset:0;z-index:2147483646;background:#2a2f36'
    const frame = document.createElement('iframe')
    frame.id = 'qv-narrow'
    frame.src = '/index.html#/wallet'
    frame.style.cssText = 'position:fixed;left:0;top:0;width:880px;height:100vh;border:0;z-index:2147483647'
    document.body.append(rest, frame)`)
  await driver.switchTo().frame(await $('#qv-narrow'))
  await waitFor('the wallet in the frame', async () =>
    (await $$('.wallet-topup-option:not(.wallet-topup-option--skeleton)')).length === 3)
}

async function closeNarrowFrame() {
  await driver.switchTo().defaultContent()
  await driver.executeScript("document.getElementById('qv-narrow')?.remove(); document.getElementById('qv-narrow-rest')?.remove()")
}

// The page loaded again in the theme, as it opens.
const showTheme = (theme) => showThemeOf(driver, theme, {
  reload: async () => (await $$('.wallet-topup-option:not(.wallet-topup-option--skeleton)')).length === 3,
})

const columns = (css) => driver.executeScript(
  'return getComputedStyle(document.querySelector(arguments[0])).gridTemplateColumns.split(" ").length', css)

// The page, the redemption dialog and the orders dialog as they stand in the current context.
async function shootPageAndDialogs(prefix) {
  await waitFor('the balance', async () => (await text('[data-figure="balance"]')) !== '$0.00')
  await waitFor('the invite code', async () => (await $('input[name="invite-link"]').getAttribute('value')).endsWith('Q8X2'))
  await driver.executeScript('document.querySelector(".wallet-surface").scrollIntoView()')
  await shot(`${prefix}-page`)
  await driver.executeScript('document.querySelector(".wallet-topup-card").scrollIntoView()')
  await shot(`${prefix}-topup`)

  await (await buttonByText('.wallet-topup-card__actions', '兑换码')).click()
  await waitFor('the redeem dialog', async () => await exists('.wallet-redeem-dialog'))
  await $('input[name="redeem-code"]').sendKeys('NOPE-2')
  await (await buttonByText('.wallet-redeem-dialog', '兑换')).click()
  await waitFor('the refusal', async () => (await text('.wallet-redeem-dialog .inline-error')) === '无效的兑换码')
  await shot(`${prefix}-redeem`)
  await (await buttonByText('.wallet-redeem-dialog', '取消')).click()
  await waitFor('the redeem dialog to close', async () => !(await exists('.wallet-redeem-dialog')))

  await (await buttonByText('.wallet-topup-card__actions', '订单历史')).click()
  await waitFor('the orders', async () => (await $$('.wallet-orders-row')).length === 20)
  await shot(`${prefix}-orders`)
  await $('.wallet-orders-dialog .modal-close-button').click()
  await waitFor('the orders dialog to close', async () => !(await exists('.wallet-orders-dialog')))
}

test('screenshots: the page and its dialogs, light and dark, wide and narrow', { skip }, async () => {
  for (const theme of ['light', 'dark']) {
    await showTheme(theme)
    assert.equal(await driver.executeScript('return matchMedia("(max-width: 900px)").matches'), false)
    assert.equal(await columns('.wallet-summary-grid'), 3)
    assert.equal(await columns('.wallet-topup-layout'), 2)
    await shootPageAndDialogs(`wallet-10-wide-${theme}`)

    await showNarrowFrame()
    assert.equal(await driver.executeScript('return innerWidth'), 880)
    assert.equal(await driver.executeScript('return matchMedia("(max-width: 900px)").matches'), true)
    assert.equal(await driver.executeScript('return document.documentElement.getAttribute("data-theme")'), theme)
    assert.equal(await columns('.wallet-summary-grid'), 1)
    assert.equal(await columns('.wallet-topup-layout'), 1)
    assert.equal(await columns('.wallet-topup-grid'), 1)
    assert.equal(await driver.executeScript('return getComputedStyle(document.querySelector(".wallet-checkout-panel")).position'), 'static')
    await shootPageAndDialogs(`wallet-11-narrow-${theme}`)
    await closeNarrowFrame()
  }
})

test('the checkout panel and the orders head row stay in view while their neighbours scroll', { skip }, async (t) => {
  const options = gateway.state.wallet.topupInfo.amount_options
  t.after(() => {
    gateway.state.wallet.topupInfo.amount_options = options
  })
  gateway.state.wallet.topupInfo.amount_options = Array.from({ length: 45 }, (_, i) => 10 * (i + 1))
  await driver.executeScript('location.reload()')
  await waitFor('the many options', async () => (await $$('.wallet-topup-option:not(.wallet-topup-option--skeleton)')).length === 45)
  const tops = () => driver.executeScript(`
    const top = (css) => document.querySelector(css).getBoundingClientRect().top
    const workspace = document.querySelector('.console-workspace')
    // A sticky box keeps clear of its scroller's padding.
    return { workspace: top('.console-workspace') + parseFloat(getComputedStyle(workspace).paddingTop),
      panel: top('.wallet-checkout-panel'), options: top('.wallet-topup-grid') }`)
  const resting = await tops()
  await driver.executeScript('document.querySelector(".console-workspace").scrollTop = 600')
  const scrolled = await tops()
  assert.ok(scrolled.options < resting.options - 300, 'the options scrolled away')
  assert.ok(Math.abs(scrolled.panel - scrolled.workspace) <= 1, `the panel stuck at the top (${JSON.stringify(scrolled)})`)
  await shot('wallet-06-sticky-checkout-wide-dark')

  await driver.executeScript('document.querySelector(".console-workspace").scrollTop = 0')
  await (await buttonByText('.wallet-topup-card__actions', '订单历史')).click()
  await waitFor('the orders', async () => (await $$('.wallet-orders-row')).length === 20)
  const head = await driver.executeScript(`
    const table = document.querySelector('.wallet-orders-table')
    table.scrollTop = 250
    return { table: table.getBoundingClientRect().top, head: document.querySelector('.wallet-orders-table__head').getBoundingClientRect().top,
      scrolled: table.scrollTop, overscroll: getComputedStyle(table).overscrollBehaviorY }`)
  assert.ok(head.scrolled > 200, 'the rows scrolled')
  assert.ok(Math.abs(head.head - head.table - 1) <= 1, `the head row stayed at the top (${JSON.stringify(head)})`)
  assert.equal(head.overscroll, 'contain')
  await shot('wallet-07-orders-scrolled-wide-dark')
  await $('.wallet-orders-dialog .modal-close-button').click()
  await waitFor('the orders dialog to close', async () => !(await exists('.wallet-orders-dialog')))
})

test('an administrator sees every user\'s orders with the user column', { skip }, async () => {
  gateway.state.accounts.alice.user.role = 10
  await signInToWallet()
  await (await buttonByText('.wallet-topup-card__actions', '订单历史')).click()
  await waitFor('the orders', async () => (await $$('.wallet-orders-row')).length === 20)
  const [request] = gateway.requestsTo('/api/user/topup').filter((r) => r.method === 'GET').slice(-1)
  assert.equal(request.url, '/api/user/topup?p=1&page_size=20')
  assert.equal(await text('.wallet-orders-dialog .modal-subtitle'), '管理员视图，读取全平台充值订单。')
  assert.equal(await text('.wallet-orders-toolbar span'), '全部订单 · 共 45 条')
  assert.deepEqual(await texts('.wallet-orders-table__head span'), ['订单号', '用户', '额度', '支付', '方式', '状态', '时间'])
  assert.ok(await exists('.wallet-orders-table.wallet-orders-table--admin'))
  // Seven columns for the whole table, which the head row and the order rows share.
  assert.equal(await columns('.wallet-orders-table'), 7)
  assert.equal(await driver.executeScript(
    'return [...document.querySelectorAll(".wallet-orders-row")][0].children.length'), 7)
  assert.deepEqual((await texts('.wallet-orders-row [role="cell"]')).slice(0, 2), ['USR7NO000045', '7'])
  await shot('wallet-05-orders-admin-wide-dark')
  await $('.wallet-orders-dialog .modal-close-button').click()
  await waitFor('the orders dialog to close', async () => !(await exists('.wallet-orders-dialog')))
})

// What the fake gateway's order n carries as status, as the page should show it.
function statusOf(n) {
  const status = ['success', 'pending', 'expired', 'refunded'][n % 4]
  const shown = { success: '成功', pending: '待支付', expired: '已过期' }[status]
  return shown ? [shown, `wallet-order-status wallet-order-status--${status}`] : [status, 'wallet-order-status']
}

// Where a dialog's panel stands in the window.
const panelFit = (css) => driver.executeScript(`
  const r = document.querySelector(arguments[0]).getBoundingClientRect()
  return { top: r.top, bottom: r.bottom, windowHeight: innerHeight }`, css)

test('orders: one page of rows whatever the gateway sends, one set of columns, a dialog that fits 980×760', { skip }, async (t) => {
  // Still the administrator of the test before. A gateway that ignores the page size and sends
  // 10,000 orders, some with long statuses.
  const orders = Array.from({ length: 10000 }, (_, i) =>
    orderRecord(10000 - i, i % 3 === 1 ? { status: 'refunded_by_operator_after_review' } : {}))
  gateway.override('GET /api/user/topup', () => [200, { success: true, message: '', data: { items: orders, total: orders.length } }])
  t.after(async () => {
    gateway.override('GET /api/user/topup', null)
    await setWindowSize(driver, 1120, 860)
  })
  await setWindowSize(driver, 980, 760)
  await (await buttonByText('.wallet-topup-card__actions', '订单历史')).click()
  await waitFor('the orders', async () => (await $$('.wallet-orders-row')).length > 0, 30000)
  assert.equal((await $$('.wallet-orders-row')).length, 20)
  assert.equal(await text('.wallet-orders-toolbar span'), '全部订单 · 共 10000 条')
  assert.equal(await text('.wallet-orders-pagination span'), '第 1 / 500 页')

  // Every column starts and ends at the same x in the head row and in every order row.
  const misaligned = await driver.executeScript(`
    const edges = (row) => [...row.children].map((c) => { const r = c.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.right)] })
    const head = edges(document.querySelector('.wallet-orders-table__head'))
    return [...document.querySelectorAll('.wallet-orders-row')].map(edges)
      .filter((row) => JSON.stringify(row) !== JSON.stringify(head)).length`)
  assert.equal(misaligned, 0)
  // A long status is cut in its cell (the whole text on hover) rather than widening the table.
  assert.equal(await text('.wallet-orders-row:nth-child(3) .wallet-order-status'), 'refunded_by_operator_after_review')
  assert.equal(await $('.wallet-orders-row:nth-child(3) .wallet-order-status').getAttribute('title'), 'refunded_by_operator_after_review')
  assert.equal(await driver.executeScript(
    'const t = document.querySelector(".wallet-orders-table"); return t.scrollWidth <= t.clientWidth'), true)

  const fit = await panelFit('.wallet-orders-dialog')
  assert.ok(fit.top >= 24 && fit.bottom <= fit.windowHeight - 24, `orders panel inside the window: ${JSON.stringify(fit)}`)
  await shot('wallet-12-orders-admin-980x760-dark')
  await $('.wallet-orders-dialog .modal-close-button').click()
  await waitFor('the orders dialog to close', async () => !(await exists('.wallet-orders-dialog')))

  await (await buttonByText('.wallet-topup-card__actions', '兑换码')).click()
  await waitFor('the redeem dialog', async () => await exists('.wallet-redeem-dialog'))
  const redeem = await panelFit('.wallet-redeem-dialog')
  assert.ok(redeem.top >= 24 && redeem.bottom <= redeem.windowHeight - 24, `redeem panel inside the window: ${JSON.stringify(redeem)}`)
  await (await buttonByText('.wallet-redeem-dialog', '取消')).click()
  await waitFor('the redeem dialog to close', async () => !(await exists('.wallet-redeem-dialog')))
})
