// The payment view in the real program: the payment page's refusals, and a payment through a fake
// provider on another loopback port: the form post, the view laid over the dialog and re-fitted on
// resize, the close confirmation, the return to the gateway that ends the payment, the view
// closed on leaving the wallet, and a provider that redirects to a local file; last, the main
// window's own page when its process keeps ending. Runs only against the loopback program of the
// e2e_interface test.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { By } from 'selenium-webdriver'
import { TITLE, env, startSession, endSession, bridge, appWindows, geometry, waitFor, sleep, screenshot, signInAsAlice, xprop,
  colourBox, webProcessesOf, FAILURE_TILE_RGB, LOGIN_FORM, pageReaders } from './lib.mjs'
import { startFakeGateway } from './fake-gateway.mjs'
import { startFakeProvider, CASHIER_RGB } from './fake-provider.mjs'

const run = promisify(execFile)
const port = Number(process.env.QV_FAKE_GATEWAY_PORT || 0)
const skip = port ? false : 'needs the loopback program of the e2e_interface test'

let gateway = null
let provider = null
let driver = null

// The gateway's order answer: the provider's address and its fields, a null and an address key
// among them.
const ORDER_FIELDS = { money: 10, name: '季度会员 · VIP', sign: null, pay_url: 'https://elsewhere.example/', type: 'wxpay' }
const POSTED_FIELDS = [['money', '10'], ['name', '季度会员 · VIP'], ['type', 'wxpay']]

before(async () => {
  if (skip) return
  gateway = await startFakeGateway({ port })
  provider = await startFakeProvider()
  gateway.override('POST /api/user/pay', () =>
    [200, { success: true, message: 'success', url: `${provider.url}/pay`, data: ORDER_FIELDS }])
  driver = await startSession()
})

after(async () => {
  if (driver) await endSession(driver)
  await provider?.close()
  await gateway?.close()
})

const { $, exists, text, hash, shot } = pageReaders(() => driver)

const fragmentOf = (payload) => Buffer.from(JSON.stringify(payload), 'utf8').toString('base64')

// --- Where the payment view is: the cashier page's colour on the screen ---

const cashierBox = () => colourBox(CASHIER_RGB)

// The host's rectangle on the screen, rounded as the view is placed.
async function hostOnScreen() {
  const [id] = await appWindows(TITLE)
  const win = await geometry(id)
  const r = await driver.executeScript(`const b = document.querySelector('.wallet-payment-webview-host')?.getBoundingClientRect();
    return b ? [b.left, b.top, b.width, b.height] : null`)
  assert.ok(r, 'the host element is there')
  return { x: win.x + Math.round(r[0]), y: win.y + Math.round(r[1]), width: Math.round(r[2]), height: Math.round(r[3]) }
}

async function viewCoversHost(what) {
  let last
  await waitFor(what, async () => {
    const [box, host] = [await cashierBox(), await hostOnScreen()]
    last = { box, host }
    return box && JSON.stringify(box) === JSON.stringify(host)
  }, 15000, 300).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`)
  })
  return last.host
}

async function viewGone(what) {
  await waitFor(what, async () => (await bridge(driver, 'plugin:webview|webview_hide', { label: 'payment' })).ok === false)
  assert.deepEqual(await bridge(driver, 'plugin:webview|webview_show', { label: 'payment' }), { ok: false, value: 'webview not found' })
}

// Sets the colour theme with the frame's own switch (no dialog may be open).
async function chooseTheme(name) {
  const theme = () => driver.executeScript('return document.documentElement.getAttribute("data-theme")')
  if ((await theme()) !== name) await $('.theme-toggle').click()
  await waitFor(`the ${name} theme`, async () => (await theme()) === name)
}

// Records, inside the page, whether the finishing state was ever shown.
async function watchFinishing() {
  await driver.executeScript(`window.__finishing = false;
    new MutationObserver(() => {
      const s = document.querySelector('.wallet-payment-complete-state');
      if (s && s.textContent.includes('正在同步支付结果')) window.__finishing = true
    }).observe(document.body, { childList: true, subtree: true })`)
}

// Orders a top-up on the wallet page and waits until the provider has the form and the page has
// reloaded its orders after the order.
async function placeOrder() {
  const posts = provider.requestsTo('/pay').length
  const orders = gateway.requestsTo('/api/user/topup/self').length
  const pay = await waitFor('the pay button', async () => {
    const [button] = await driver.findElements(By.css('.wallet-payment-option'))
    return button && (await button.isEnabled()) ? button : null
  })
  await pay.click()
  await waitFor('the dialog', () => exists('.wallet-payment-dialog .wallet-payment-webview-host'))
  await waitFor('the form post at the provider', () => provider.requestsTo('/pay').length === posts + 1)
  await waitFor('the orders reloaded after the order', () => gateway.requestsTo('/api/user/topup/self').length > orders)
  return provider.requestsTo('/pay').at(-1)
}

test('the payment page refuses an empty fragment and a script address, and never moves', { skip }, async () => {
  const cases = [
    ['', '缺少支付参数。'],
    [fragmentOf({ url: "javascript:document.title='ran'", params: {} }), '支付地址无效，只能打开 https、http、weixin 或 alipay 地址。'],
    [fragmentOf({ url: "javascript:document.title='ran'", params: { a: '1' } }), '支付地址无效，只能打开 https、http、weixin 或 alipay 地址。'],
    ['not base64!', '支付参数不是有效的 Base64 文本。'],
  ]
  for (const [fragment, message] of cases) {
    // A new fragment on the same page is no new load: reload so that the page's script runs again.
    await driver.executeScript(`const onPage = location.pathname === '/payment.html'
      location.replace(arguments[0]); if (onPage) location.reload()`, `/payment.html#${fragment}`)
    await waitFor(`the error "${message}"`, async () => (await text('#payment-status')) === message)
    assert.equal(await driver.executeScript('return document.getElementById("payment-status").className'), 'error')
    assert.equal(await driver.executeScript('return document.querySelector(".spinner").hidden'), true)
    await sleep(400)
    await $('#fallback-button').click()
    await sleep(400)
    assert.equal(await driver.getCurrentUrl(), `quenvara://localhost/payment.html#${fragment.replaceAll(' ', '%20')}`)
    assert.equal(await driver.getTitle(), '微信支付')
    assert.equal(await driver.executeScript('return document.forms.length'), 0)
    assert.equal(await driver.executeScript('return typeof window.__qvBridge'), 'undefined', 'the page has no command bridge')
  }
  await shot('payment-01-page-refused')
  await driver.executeScript('location.replace("/index.html")')
  await waitFor('the login page', () => exists(LOGIN_FORM))
})

test('an order posts exactly its non-null fields to the provider inside the payment view', { skip }, async () => {
  await signInAsAlice(driver)
  await chooseTheme('light')
  await driver.executeScript('location.hash = "#/wallet"')
  // The page's first loads, the order history 420 ms after the mount among them.
  await waitFor('the wallet', () => gateway.requestsTo('/api/user/topup/self').length > 0)

  const post = await placeOrder()
  assert.equal(post.method, 'POST')
  assert.match(post.headers['content-type'], /^application\/x-www-form-urlencoded/)
  assert.deepEqual(post.form, POSTED_FIELDS)
  assert.equal(await text('.wallet-payment-dialog__close-action'), '关闭支付')
  assert.equal(await text('.wallet-payment-dialog__done-action'), '我已完成支付')
  assert.equal(await exists('.wallet-payment-dialog .inline-error'), false)
  assert.equal(await $('.wallet-payment-dialog').getAttribute('aria-label'), '微信支付')
  await viewCoversHost('the payment view over its host')
  await shot('payment-02-dialog-with-cashier-light')
})

test('a resize re-fits the view to the host', { skip }, async () => {
  const [id] = await appWindows(TITLE)
  const before = await hostOnScreen()
  await run('xdotool', ['windowsize', id, '1400', '980'])
  await waitFor('the new window size', async () => (await geometry(id)).width === 1400)
  const after = await viewCoversHost('the view at the host after the resize')
  assert.notDeepEqual(after, before)
  await run('xdotool', ['windowsize', id, '1120', '860'])
  await viewCoversHost('the view at the host after resizing back')
})

test('关闭支付 hides the view behind the confirmation; 继续支付 brings it back', { skip }, async () => {
  await $('.wallet-payment-dialog__close-action').click()
  await waitFor('the confirmation', () => exists('.wallet-payment-confirm'))
  assert.equal(await text('.wallet-payment-confirm h2'), '关闭支付页面？')
  await waitFor('the view to hide', async () => (await cashierBox()) === null)
  await shot('payment-03-confirmation-light')
  const buttons = await driver.findElements(By.css('.wallet-payment-confirm button'))
  assert.deepEqual(await Promise.all(buttons.map((b) => b.getText())), ['继续支付', '确认关闭'])
  await buttons[0].click()
  await waitFor('the confirmation to go', async () => !(await exists('.wallet-payment-confirm')))
  await viewCoversHost('the view back over its host')
})

test('the provider sending the view back to the gateway ends the payment', { skip }, async () => {
  await watchFinishing()
  const balance = gateway.requestsTo('/api/user/self').length
  const orders = gateway.requestsTo('/api/user/topup/self').length
  provider.sendTo(`https://${env.serviceDomain}/topup?trade_no=e2e-1`)
  await waitFor('the dialog to close', async () => !(await exists('.modal-backdrop--payment')))
  assert.equal(await driver.executeScript('return window.__finishing'), true)
  assert.equal(gateway.requestsTo('/api/user/self').length, balance + 1)
  assert.equal(gateway.requestsTo('/api/user/topup/self').length, orders + 1)
  await viewGone('the view to close')
  assert.equal(await cashierBox(), null)
})

test('确认关闭 closes the view and reloads balance and orders', { skip }, async () => {
  await chooseTheme('dark')
  await placeOrder()
  await viewCoversHost('the payment view over its host')
  await shot('payment-05-dialog-with-cashier-dark')
  await $('.wallet-payment-dialog__close-action').click()
  await waitFor('the confirmation', () => exists('.wallet-payment-confirm'))
  await waitFor('the view to hide', async () => (await cashierBox()) === null)
  await shot('payment-04-confirmation-dark')
  await watchFinishing()
  const balance = gateway.requestsTo('/api/user/self').length
  const orders = gateway.requestsTo('/api/user/topup/self').length
  await driver.findElement(By.xpath('//button[normalize-space()="确认关闭"]')).click()
  await waitFor('the dialog to close', async () => !(await exists('.modal-backdrop--payment')))
  assert.equal(await driver.executeScript('return window.__finishing'), true)
  assert.equal(gateway.requestsTo('/api/user/self').length, balance + 1)
  assert.equal(gateway.requestsTo('/api/user/topup/self').length, orders + 1)
  await viewGone('the view to close')
})

test('leaving the wallet closes the payment view', { skip }, async () => {
  await placeOrder()
  await viewCoversHost('the payment view over its host')
  await driver.executeScript('location.hash = "#/dashboard"')
  await waitFor('the dashboard', async () => (await hash()).startsWith('#/dashboard'))
  await viewGone('the view to close')
  await waitFor('the cashier off the screen', async () => (await cashierBox()) === null)
})

// --- A provider that sends the view to a local file ---

async function programPid() {
  const [id] = await appWindows(TITLE)
  const pid = Number(/_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(await xprop(id, '_NET_WM_PID'))?.[1])
  assert.ok(pid > 0, 'the window names its process')
  return pid
}

test('a provider redirect to a local file ends in one failure, not a reloading view', { skip }, async (t) => {
  provider.redirect('/redir', 'file:///etc/passwd')
  gateway.override('POST /api/user/pay', () => [200, { success: true, url: `${provider.url}/redir` }])
  try {
    await driver.executeScript('location.hash = "#/wallet"')
    await waitFor('the wallet', async () => (await hash()) === '#/wallet')
    const pid = await programPid()
    const before = new Set(webProcessesOf(pid))
    const pay = await waitFor('the pay button', async () => {
      const [button] = await driver.findElements(By.css('.wallet-payment-option'))
      return button && (await button.isEnabled()) ? button : null
    })
    await pay.click()
    await waitFor('the dialog', () => exists('.wallet-payment-dialog .wallet-payment-webview-host'))
    await waitFor('the redirect requested', () => provider.requestsTo('/redir').length > 0)

    // Every web process that starts from here on, with the time it was first seen.
    const started = new Map()
    const watch = () => {
      for (const p of webProcessesOf(pid)) if (!before.has(p) && !started.has(p)) started.set(p, Date.now())
    }
    const end = Date.now() + 4000
    while (Date.now() < end) {
      watch()
      await sleep(100)
    }
    const redirects = provider.requestsTo('/redir').length
    t.diagnostic(`in the first 4 s: ${redirects} requests to /redir, ${started.size} web processes started`)
    assert.equal(redirects, 1, `requests to /redir in 4 s: ${redirects}; web processes started: ${started.size}`)

    const host = await hostOnScreen()
    await waitFor('the failure page in the view', async () => {
      const tile = await colourBox(FAILURE_TILE_RGB)
      return tile && tile.x >= host.x && tile.y >= host.y && tile.x + tile.width <= host.x + host.width &&
        tile.y + tile.height <= host.y + host.height && tile.width >= 40
    })
    const shown = Date.now()
    while (Date.now() < shown + 2000) {
      watch()
      await sleep(100)
    }
    const late = [...started].filter(([, at]) => at > shown)
    t.diagnostic(`web processes started in all: ${started.size}, after the failure showed: ${late.length}`)
    assert.deepEqual(late, [], `web processes started after the failure showed (of ${started.size} in all)`)
    assert.equal(provider.requestsTo('/redir').length, 1)
    assert.equal(await exists('.wallet-payment-dialog .wallet-payment-webview-host'), true)
    await shot('payment-06-redirect-to-file-failed')

    // The dialog still closes as always.
    await $('.wallet-payment-dialog__close-action').click()
    await waitFor('the confirmation', () => exists('.wallet-payment-confirm'))
    await driver.findElement(By.xpath('//button[normalize-space()="确认关闭"]')).click()
    await waitFor('the dialog to close', async () => !(await exists('.modal-backdrop--payment')))
    await viewGone('the view to close')
  } finally {
    gateway.override('POST /api/user/pay', () =>
      [200, { success: true, message: 'success', url: `${provider.url}/pay`, data: ORDER_FIELDS }])
  }
})

// The value of `count` once it has not changed for `quietMs`.
async function settled(what, count, quietMs = 3000, timeoutMs = 60000) {
  let last = count()
  let since = Date.now()
  await waitFor(what, () => {
    const now = count()
    if (now !== last) [last, since] = [now, Date.now()]
    return Date.now() - since >= quietMs
  }, timeoutMs, 100)
  return last
}

// Ends the session's page for good: the last test of the file.
test('the main window reloads its page after its process ends, three times, then shows a failure', { skip }, async (t) => {
  const pid = await programPid()
  const win = await geometry((await appWindows(TITLE))[0])
  const ended = new Set()
  const endAll = () => {
    for (const p of webProcessesOf(pid)) {
      process.kill(p, 'SIGKILL')
      ended.add(p)
    }
  }
  // A process ended while it still starts takes the whole program down inside WebKit: each is
  // ended only once the page it runs has checked the saved session with the gateway, which the
  // page does first. Only checks counted after the new process shows are its own; a check the
  // ended page sent just before its end can arrive while the new one still starts.
  const checkCount = () => gateway.requestsTo('/api/user/self').length
  for (let round = 1; round <= 3; round++) {
    endAll()
    let checks = null
    await waitFor(`the page reloaded after end ${round}`, () => {
      if (checks === null && webProcessesOf(pid).some((p) => !ended.has(p))) checks = checkCount()
      return checks !== null && checkCount() > checks
    }, 30000, 20)
  }
  // The fourth end: the failure page instead of a fourth reload. The reloaded page checks the
  // session more than once (the sign-in, then the wallet's figures), later on a slow machine:
  // count from when its checks have stopped, so that any later one is a load after the end.
  const early = checkCount()
  const checks = await settled('the reloaded page\'s session checks', checkCount)
  t.diagnostic(`session checks when the third reload was seen: ${early}, once settled: ${checks}`)
  endAll()
  await waitFor('the failure page', async () => {
    const tile = await colourBox(FAILURE_TILE_RGB)
    return tile && tile.x > win.x && tile.y > win.y && tile.x + tile.width < win.x + win.width &&
      tile.y + tile.height < win.y + win.height && tile.width >= 40
  }, 20000)
  await screenshot(null, 'payment-07-main-window-failure')
  // The failure page's own process ending brings nothing back.
  await sleep(1000)
  endAll()
  await sleep(3000)
  assert.deepEqual(webProcessesOf(pid).filter((p) => !ended.has(p)), [])
  assert.equal(checkCount(), checks)
})
