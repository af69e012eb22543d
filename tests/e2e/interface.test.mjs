// The interface in the real program: the login page, sign-in against a fake gateway on loopback,
// the saved session across restarts, the navigation guard and the colour theme. Runs only against
// a program whose interface targets the fake gateway (QV_FAKE_GATEWAY_PORT, see
// cmake/InterfaceTests.cmake).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'
import { startSession, endSession, waitFor, openedUrls, sleep, LOGIN_FORM, pageReaders, showTheme, withFakeGateway } from './lib.mjs'

let gateway = null
let driver = null
const { skip } = withFakeGateway({ session: () => driver, started: (g) => { gateway = g } })

const { $, exists, text, hash, storage, shot } = pageReaders(() => driver)

async function restart() {
  if (driver) await endSession(driver)
  driver = await startSession()
  await waitFor('the interface to settle', async () => (await exists(LOGIN_FORM)) || (await exists('.user-menu')))
}

async function typeInto(css, value) {
  const field = await $(css)
  await field.clear()
  if (value) await field.sendKeys(value)
}

async function signIn(account, password) {
  await typeInto('input[name="account"]', account)
  await typeInto('input[name="password"]', password)
  await $('.login-form button[type="submit"]').click()
}

test('the login page refuses empty fields before any call', { skip }, async () => {
  await restart()
  assert.equal(await hash(), '#/login?redirect=/dashboard')
  const before = gateway.state.requests.length

  await typeInto('input[name="account"]', '   ')
  await $('.login-form button[type="submit"]').click()
  await waitFor('the account message', async () => (await text('.field-error-message')) === '请输入用户名或邮箱。')
  assert.equal(await driver.executeScript('return document.activeElement.name'), 'account')
  assert.ok(await exists('label.login-field--error input[name="account"][aria-invalid="true"]'))

  await typeInto('input[name="account"]', 'alice')
  assert.equal(await exists('.field-error-message'), false, 'typing into the field in error clears it')
  await $('.login-form button[type="submit"]').click()
  await waitFor('the password message', async () => (await text('.field-error-message')) === '请输入登录密码。')
  assert.equal(await driver.executeScript('return document.activeElement.name'), 'password')
  assert.equal(gateway.state.requests.length, before, 'no request reached the gateway')
  await shot('interface-00-login-field-error')

  // The theme as the switch would store it, the page reloaded, so that shots do not depend on the
  // system scheme of the test machine.
  await showTheme(driver, 'light', { reload: '#app[data-v-app]' })
  await shot('interface-01-login-light')
  await showTheme(driver, 'dark', { reload: '#app[data-v-app]' })
  await shot('interface-02-login-dark')
})

test('a refused sign-in shows the gateway message in a toast that closes itself', { skip }, async () => {
  // The toast's lifetime is measured inside the page, so a slow screenshot or a loaded machine
  // cannot stretch it.
  await driver.executeScript(`
    window.__toast = {}
    new MutationObserver(() => {
      const present = document.querySelector('.login-error-toast') !== null
      if (present && window.__toast.shown === undefined) window.__toast.shown = performance.now()
      if (!present && window.__toast.shown !== undefined && window.__toast.hidden === undefined) window.__toast.hidden = performance.now()
    }).observe(document.body, { childList: true, subtree: true })`)
  await signIn(' alice ', 'wrong password')
  await waitFor('the toast', async () => (await text('.login-error-toast')) !== null)
  assert.match(await text('.login-error-toast'), /登录失败\s*用户名或密码错误，或用户已被封禁/)
  assert.equal(await (await $('input[name="password"]')).getAttribute('value'), '')
  assert.equal(await driver.executeScript('return document.querySelector("input[name=account]").value'), ' alice ')
  const [login] = gateway.requestsTo('/api/user/login')
  assert.deepEqual(JSON.parse(login.body), { password: 'wrong password', username: 'alice' })
  await shot('interface-03-login-error-dark')
  await waitFor('the toast to close', async () => !(await exists('.login-error-toast')), 12000, 100)
  const { shown, hidden } = await driver.executeScript('return window.__toast')
  const shownFor = hidden - shown
  assert.ok(shownFor > 4800 && shownFor < 6000, `the toast closed after ${shownFor} ms`)
})

test('a successful sign-in lands on the overview with a protected saved session', { skip }, async () => {
  await signIn('alice', 'secret')
  await waitFor('the dashboard', async () => (await hash()) === '#/dashboard?section=overview')
  assert.equal(await storage('monitor.lastLoginAccount'), 'alice')

  const saved = await storage('monitor.auth')
  const record = JSON.parse(saved)
  assert.deepEqual(Object.keys(record), ['apiBaseUrl', 'token', 'userId', 'user'])
  assert.equal(record.apiBaseUrl, gateway.url)
  assert.equal(record.userId, 7)
  assert.equal(record.user.username, 'alice')
  assert.match(record.token, /^qv-protected:/)
  const issued = [...gateway.state.tokens.keys()]
  assert.equal(issued.length, 1)
  assert.ok(!saved.includes(issued[0]), 'the clear token is not stored')

  await waitFor('the user menu', async () => (await text('.user-menu__name')) === 'Alice')
  assert.equal(await text('.console-nav__item--active'), '总览')
  assert.equal(await text('.console-update-card__copy strong'), 'v0.1.0')
  await shot('interface-04-frame-dark')
})

test('the theme switch flips the theme and stores the choice', { skip }, async () => {
  const theme = () => driver.executeScript('return document.documentElement.getAttribute("data-theme")')
  assert.equal(await theme(), 'dark')
  const toggle = await $('.theme-toggle')
  assert.equal(await toggle.getAttribute('aria-label'), '切换到浅色主题')
  await toggle.click()
  await waitFor('the light theme', async () => (await theme()) === 'light')
  assert.equal(await storage('monitor.ui.theme'), 'light')
  assert.equal(await $('.theme-toggle').getAttribute('title'), '切换到深色主题')
  await shot('interface-05-frame-light')
})

test('a restart stays signed in and checks the saved token with the gateway', { skip }, async () => {
  const validations = gateway.requestsTo('/api/user/self').length
  await restart()
  await waitFor('the dashboard', async () => (await hash()) === '#/dashboard')
  await waitFor('the user menu', async () => (await text('.user-menu__name')) === 'Alice')
  // The check of the saved session at start, then the dashboard's own session refresh, which
  // follows 80 ms after its first frame.
  await waitFor('the dashboard\'s session refresh', () => gateway.requestsTo('/api/user/self').length >= validations + 2)
  await sleep(500)
  const checks = gateway.requestsTo('/api/user/self')
  assert.equal(checks.length, validations + 2)
  const [issued] = gateway.state.tokens.keys()
  assert.equal(checks.at(-1).headers.authorization, `Bearer ${issued}`)
  assert.equal(checks.at(-1).headers['new-api-user'], '7')
  assert.equal(await storage('monitor.ui.theme'), 'light')
})

test('a signed-out visit comes back to its section after signing in', { skip }, async () => {
  await $('.user-menu__trigger').click()
  await $('.user-menu__action').click()
  await waitFor('the login page', async () => (await hash()) === '#/login')
  assert.equal(await storage('monitor.auth'), null)
  assert.equal(await driver.executeScript('return document.querySelector("input[name=account]").value'), 'alice')

  await driver.executeScript('location.hash = "#/dashboard?section=support"')
  await waitFor('the guard', async () => (await hash()) === '#/login?redirect=/dashboard?section=support')
  await signIn('alice', 'secret')
  await waitFor('the support section', async () => (await hash()) === '#/dashboard?section=support')
  assert.equal(await text('.console-nav__item--active'), '客服')

  await driver.executeScript('location.hash = "#/login"')
  await waitFor('the dashboard', async () => (await hash()) === '#/dashboard')
})

test('the account help links open in the system browser', { skip }, async () => {
  await $('.user-menu__trigger').click()
  await $('.user-menu__action').click()
  await waitFor('the login page', async () => await exists('.login-links'))
  const links = await driver.findElements(By.css('.login-links a'))
  await links[1].click()
  await waitFor('the browser', () => openedUrls().includes(`${gateway.url}/forgot-password`))
  await links[0].click()
  await waitFor('the browser', () => openedUrls().includes(`${gateway.url}/sign-up`))
  assert.match(await hash(), /^#\/login/)
})

test('a saved token that the gateway refuses at start leads to the login page with its notice', { skip }, async () => {
  const checks = gateway.requestsTo('/api/user/self').length
  await signIn('alice', 'secret')
  await waitFor('the dashboard', async () => (await hash()).startsWith('#/dashboard'))
  // The dashboard checks the new session shortly after it opens; revoked before that check, the
  // token would be refused in this run already and the session dropped before the restart.
  await waitFor('the dashboard\'s session refresh', () => gateway.requestsTo('/api/user/self').length > checks)
  gateway.revokeTokens()
  await restart()
  await waitFor('the login page', async () => (await hash()) === '#/login?redirect=/dashboard')
  await waitFor('the notice', async () => (await text('.login-error-toast')) !== null)
  assert.match(await text('.login-error-toast'), /本地令牌已失效，请重新登录。/)
  assert.equal(await storage('monitor.auth'), null)
  // A notice that stood when the page opened does not close by itself.
  await sleep(6000)
  assert.ok(await exists('.login-error-toast'))
  await shot('interface-06-login-refused-light')
  await $('.login-error-toast__close').click()
  assert.equal(await exists('.login-error-toast'), false)
})
