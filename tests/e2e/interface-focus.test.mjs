// Where the keyboard focus goes, in the real window against the loopback gateway and a fake
// payment provider: the sign-in page starts in the field where typing starts, the redeem dialog
// in its code field, a dialog closed from the keyboard gives the focus back to its opener with
// the focus ring showing (and without it after the mouse), and a payment, finished or closed,
// gives the keyboard back to the pay button. Screenshots at 980 × 760 and 1120 × 860, both themes.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import { startSession, waitFor, sleep, signInAsAlice, setWindowSize, LOGIN_FORM, pageReaders, showTheme, withFakeGateway } from './lib.mjs'
import { startFakeProvider } from './fake-provider.mjs'

let provider = null
let driver = null

const { skip } = withFakeGateway({
  session: () => driver,
  started: async (gateway) => {
    provider = await startFakeProvider()
    gateway.override('POST /api/user/pay', () =>
      [200, { success: true, message: 'success', url: `${provider.url}/pay`, data: { money: 10, type: 'wxpay' } }])
    driver = await startSession()
  },
  cleanUp: () => provider?.close(),
})

const { $, exists, hash, shot } = pageReaders(() => driver)

// The focused element as a user sees it: which one, whether the ring shows (the engine's own
// for keyboard focus, or the page's stand-in for it), and whether the window has the keyboard.
const focused = () => driver.executeScript(`const a = document.activeElement
  const style = getComputedStyle(a)
  return { tag: a.tagName.toLowerCase(), name: a.getAttribute('name'), text: a.textContent.replace(/\\s+/g, ' ').trim(),
    panel: a.matches('.modal-panel'), ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
    windowFocused: document.hasFocus() }`)

const press = (key) => driver.actions().sendKeys(key).perform()
const buttonIn = (scope, label) => driver.executeScript(
  'return [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent.trim() === arguments[1]) ?? null', scope, label)

const SIZES = [[980, 760], [1120, 860]]

test('the sign-in page starts in the account field, or in the password with a known account', { skip }, async () => {
  await waitFor('the login form', () => exists(LOGIN_FORM))
  await waitFor('the focus in the account field', async () => (await focused()).name === 'account')
  for (const [w, h] of SIZES) {
    await setWindowSize(driver, w, h)
    await shot(`focus-01-login-empty-${w}x${h}`)
  }
  await signInAsAlice(driver)
  // Signed out, the page opens again with the account it remembers: typing starts at the password.
  await driver.findElement({ css: '.user-menu__trigger' }).click()
  await driver.findElement({ css: '.user-menu__action' }).click()
  await waitFor('the login page', async () => (await hash()).startsWith('#/login'))
  await waitFor('the focus in the password field', async () => (await focused()).name === 'password')
  assert.equal(await driver.executeScript('return document.querySelector("input[name=account]").value'), 'alice')
  await shot('focus-02-login-known-account-1120x860')
  await signInAsAlice(driver)
})

async function toWallet() {
  await driver.executeScript('location.hash = "#/wallet"')
  await waitFor('the top-up options', async () =>
    (await driver.findElements({ css: '.wallet-topup-option:not(.wallet-topup-option--skeleton)' })).length > 0)
  await waitFor('the pay button', async () => (await $('.wallet-payment-option')).isEnabled())
}

test('the redeem dialog opens in its code field', { skip }, async () => {
  await toWallet()
  await (await buttonIn('.wallet-topup-card', '兑换码')).click()
  await waitFor('the focus in the code field', async () => (await focused()).name === 'redeem-code')
  for (const [w, h] of SIZES) {
    await setWindowSize(driver, w, h)
    for (const theme of ['light', 'dark']) {
      await showTheme(driver, theme)
      await shot(`focus-03-redeem-open-${w}x${h}-${theme}`)
    }
  }
  // Typing goes straight into it.
  await press('ABC')
  assert.equal(await driver.executeScript('return document.querySelector("input[name=redeem-code]").value'), 'ABC')
  await (await buttonIn('.modal-panel', '取消')).click()
  await waitFor('the dialog to close', async () => !(await exists('.wallet-redeem-dialog')))
})

test('a dialog closed from the keyboard gives the focus back to its opener with the ring', { skip }, async () => {
  const opener = '兑换码'
  for (const [w, h] of SIZES) {
    await setWindowSize(driver, w, h)
    for (const theme of ['light', 'dark']) {
      await showTheme(driver, theme)
      // Opened and closed with the keyboard: Enter on the opener, Tab to 取消, Enter.
      await driver.executeScript('arguments[0].focus()', await buttonIn('.wallet-topup-card', opener))
      await press(Key.ENTER)
      await waitFor('the code field', async () => (await focused()).name === 'redeem-code')
      await press(Key.TAB)
      assert.equal((await focused()).text, '取消')
      await press(Key.ENTER)
      await waitFor('the dialog to close', async () => !(await exists('.wallet-redeem-dialog')))
      const back = await waitFor('the focus back', async () => {
        const f = await focused()
        return f.text === opener ? f : null
      })
      assert.equal(back.ring, true, `the ring on ${opener} at ${w}×${h}, ${theme}`)
      await shot(`focus-04-keyboard-close-${w}x${h}-${theme}`)
    }
  }
  // Opened with the mouse, closed with the keyboard: the ring shows as well.
  await (await buttonIn('.wallet-topup-card', opener)).click()
  await waitFor('the code field', async () => (await focused()).name === 'redeem-code')
  await press(Key.TAB)
  await press(Key.ENTER)
  await waitFor('the dialog to close', async () => !(await exists('.wallet-redeem-dialog')))
  assert.deepEqual(await waitFor('the focus back', async () => {
    const f = await focused()
    return f.text === opener ? f : null
  }).then((f) => f.ring), true)
  // Opened and closed with the mouse: the focus goes back, without a ring.
  await (await buttonIn('.wallet-topup-card', opener)).click()
  await waitFor('the code field', async () => (await focused()).name === 'redeem-code')
  await (await buttonIn('.modal-panel', '取消')).click()
  await waitFor('the dialog to close', async () => !(await exists('.wallet-redeem-dialog')))
  const quiet = await waitFor('the focus back', async () => {
    const f = await focused()
    return f.text === opener ? f : null
  })
  assert.equal(quiet.ring, false)
})

// Pays with the keyboard (Enter on the pay button) and waits for the provider's page.
async function payWithKeyboard() {
  const posts = provider.requestsTo('/pay').length
  await driver.executeScript('arguments[0].focus()', await $('.wallet-payment-option'))
  await press(Key.ENTER)
  await waitFor('the payment dialog', () => exists('.wallet-payment-dialog .wallet-payment-webview-host'))
  await waitFor('the provider\'s page', () => provider.requestsTo('/pay').length === posts + 1)
  await sleep(800)
}

async function focusBackOnPayButton(what) {
  const f = await waitFor(what, async () => {
    const now = await focused()
    return now.text === '微信支付' && !(await exists('.wallet-payment-dialog')) ? now : null
  }, 15000)
  assert.equal(f.windowFocused, true, 'the window has the keyboard again, not the closed view')
  assert.equal(f.ring, true, 'with the ring: the payment was made from the keyboard')
  return f
}

test('a payment, finished or closed, gives the keyboard back to the pay button', { skip }, async () => {
  await setWindowSize(driver, 980, 760)
  await showTheme(driver, 'dark')
  // Finished: "我已完成支付".
  await payWithKeyboard()
  await driver.executeScript('document.querySelector(".wallet-payment-dialog__done-action").focus()')
  await press(Key.ENTER)
  await focusBackOnPayButton('the focus back after 我已完成支付')
  await shot('focus-05-after-payment-finished-980x760-dark')

  // Closed: "关闭支付", then "确认关闭", all from the keyboard.
  await payWithKeyboard()
  await driver.executeScript('document.querySelector(".wallet-payment-dialog__close-action").focus()')
  await press(Key.ENTER)
  await waitFor('the confirmation', async () => (await focused()).text === '继续支付')
  await press(Key.TAB)
  assert.equal((await focused()).text, '确认关闭')
  await press(Key.ENTER)
  await focusBackOnPayButton('the focus back after 确认关闭')
  await showTheme(driver, 'light')
  await shot('focus-06-after-payment-closed-980x760-light')
})
