// The balance window's view in the real program: its balance after a refresh, dragging by the
// figures but not by the close button, and the close button switching it off for the main window.
// Runs only against the loopback program of the e2e_interface test.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { join } from 'node:path'
import { mkdirSync } from 'node:fs'
import { promisify } from 'node:util'
import { By } from 'selenium-webdriver'
import {
  HUD_TITLE, TITLE, appWindows, env, startSession, listenInPage, eventsInPage, windows, geometry, waitFor, sleep,
  screenshot, clickWhenStill, signInAsAlice, pageReaders, withFakeGateway,
} from './lib.mjs'

const run = promisify(execFile)
let gateway = null
let driver = null
const { skip } = withFakeGateway({
  session: () => driver,
  started: async (g) => {
    gateway = g
    driver = await startSession()
  },
})

const { text, hash, storage } = pageReaders(() => driver)

const xdotool = (...args) => run('xdotool', args.map(String))
const user = () => gateway.state.accounts.alice.user

// Waits until the dashboard's own loads are over, so that counted requests are the window's.
async function gatewayQuiet() {
  let seen = -1
  await waitFor('a quiet gateway', async () => {
    const now = gateway.state.requests.length
    const quiet = now === seen
    seen = now
    return quiet
  }, 15000, 800)
}

// The dashboard's balance-window switch.
const SWITCH = '.overview-balance-panel__hud-toggle'
const switchActive = () => driver.executeScript(
  'return document.querySelector(arguments[0])?.classList.contains("overview-balance-panel__hud-toggle--active")', SWITCH)

async function switchOn() {
  await clickWhenStill(driver, SWITCH)
  await waitFor('the switch on', () => switchActive())
  assert.equal(await storage('monitor.balanceHud.enabled'), 'true')
}

// A capture of one part of the screen, for windows that WebDriver does not drive.
async function shotOf(name, g) {
  mkdirSync(env.screenshots, { recursive: true })
  await run('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage',
    join(env.screenshots, `${name}.png`)])
}

async function hudWindow() {
  const [id] = await waitFor('the balance window', async () => {
    const w = await windows(HUD_TITLE)
    return w.length === 1 ? w : null
  })
  return id
}

// Presses the left button at a point of the screen, moves by (dx, dy) in steps and lets go. A drag
// would start only when the page's request reaches the shell, so the button stays down a while
// before the pointer moves: a press that wrongly starts one has the time to show it.
async function pressAndMove(x, y, dx, dy) {
  await xdotool('mousemove', x, y)
  await sleep(150)
  await xdotool('mousedown', 1)
  await sleep(1000)
  for (let step = 1; step <= 8; step++) {
    await xdotool('mousemove', Math.round(x + (dx * step) / 8), Math.round(y + (dy * step) / 8))
    await sleep(100)
  }
  await sleep(300)
  await xdotool('mouseup', 1)
  await sleep(500)
}

test('signed in, the balance window shows the refreshed balance', { skip }, async () => {
  const selfChecks = () => gateway.requestsTo('/api/user/self').length
  const signedOut = selfChecks()
  await signInAsAlice(driver)
  assert.equal((await listenInPage(driver, 'balance-hud-closed')).ok, true)
  // The dashboard's loads start from its first animation frame, which can come seconds after the
  // sign-in (the first composited frame of a software renderer): until its session check has gone
  // out, a quiet gateway says nothing, and that check would be counted as the balance window's.
  await waitFor('the dashboard\'s session check', () => selfChecks() > signedOut)
  await gatewayQuiet()

  // The gateway's figure changes now: only a refresh can bring it to the window. Five figures of
  // dollars: the window's screenshot shows the amount whole.
  user().quota = 6172840000
  const checks = selfChecks()
  await switchOn()
  const hud = await hudWindow()
  // The saved session's check at start, then the view's first update, and nothing more.
  await waitFor('two user requests of the balance window', () => selfChecks() >= checks + 2)
  await gatewayQuiet()
  assert.equal(selfChecks() - checks, 2)
  assert.deepEqual((await geometry(hud)).width, 196)
})

// Presses the left button on the window at (x, y), moves by (dx, dy) in steps and, with the button
// still down, waits for the window to have moved by as much before letting go. The move starts
// from the press once the page's request reaches the shell, which a loaded machine can delay past
// the last step; the window then follows only the motions after that, so the pointer keeps
// stirring one pixel at the goal until the window stands where the pointer put it.
async function drag(hud, x, y, dx, dy) {
  const start = await geometry(hud)
  await xdotool('mousemove', x, y)
  await sleep(150)
  await xdotool('mousedown', 1)
  for (let step = 1; step <= 8; step++) {
    await xdotool('mousemove', Math.round(x + (dx * step) / 8), Math.round(y + (dy * step) / 8))
    await sleep(100)
  }
  try {
    return await waitFor('the window to follow the pointer', async () => {
      await xdotool('mousemove', x + dx + 1, y + dy)
      await xdotool('mousemove', x + dx, y + dy)
      const g = await geometry(hud)
      return g.x === start.x + dx && g.y === start.y + dy ? g : null
    }, 15000, 250)
  } finally {
    await xdotool('mouseup', 1)
    await sleep(500)
  }
}

test('a left press on the figures drags the window; one on the close button does not', { skip }, async () => {
  const hud = await hudWindow()
  const start = await geometry(hud)
  const moved = await drag(hud, start.x + 50, start.y + 39, -300, 200)
  assert.deepEqual([moved.x, moved.y], [start.x - 300, start.y + 200])

  // The close button sits 12 in from the right edge, 24 across, centred vertically.
  const closeX = moved.x + 196 - 12 - 12
  const closeY = moved.y + 39
  await pressAndMove(closeX, closeY, -200, 150)
  const still = await geometry(hud)
  assert.deepEqual([still.x, still.y], [moved.x, moved.y], 'a press on the close button starts no drag')
  assert.equal((await windows(HUD_TITLE)).length, 1, 'a press that ends elsewhere is no click')
  // A window that was never moved may still show its first frame to a screen capture; this one has
  // just been painted afresh.
  await sleep(600)
  await shotOf('hud-01-balance-window', still)
  await screenshot(null, 'hud-02')
})

test('the close button switches the window off and tells the main window', { skip }, async () => {
  const hud = await hudWindow()
  const g = await geometry(hud)
  await xdotool('mousemove', g.x + 196 - 24, g.y + 39)
  await sleep(150)
  await xdotool('click', 1)
  await waitFor('the balance window to hide', async () => (await windows(HUD_TITLE)).length === 0)
  const events = await waitFor('balance-hud-closed in main', async () => {
    const e = await eventsInPage(driver, 'balance-hud-closed')
    return e.length ? e : null
  })
  assert.deepEqual(events.map((e) => e.payload), [true])
  await waitFor('the dashboard switch off', async () => !(await switchActive()))
  assert.equal(await storage('monitor.balanceHud.enabled'), 'false')
  // Hidden, not destroyed: switching on again shows the same window where it was left.
  assert.equal((await windows(HUD_TITLE, { visible: false })).length, 1)
  await switchOn()
  const again = await geometry(await hudWindow())
  assert.deepEqual([again.x, again.y], [g.x, g.y])
  await driver.findElement(By.css(SWITCH)).click()
  await waitFor('the balance window to hide', async () => (await windows(HUD_TITLE)).length === 0)
})

test('the view reads the balance and the time of its update', { skip }, async () => {
  // The same view in the main window, where WebDriver can read it.
  user().quota = 2500000
  const checks = gateway.requestsTo('/api/user/self').length
  await driver.executeScript('location.hash = "#/balance-hud"')
  await waitFor('the refreshed balance', async () => (await text('.balance-hud__copy strong')) === '$5.00')
  assert.equal(await text('.balance-hud__copy span'), '当前余额')
  assert.equal(gateway.requestsTo('/api/user/self').length, checks + 1)
  assert.match(await text('.balance-hud__time'), /^([01]\d|2[0-3]):[0-5]\d$/)
  assert.equal(await driver.executeScript('return document.querySelector(".balance-hud__status--refreshing")'), null)
  const close = await driver.findElement(By.css('.balance-hud__close'))
  assert.equal(await close.getAttribute('aria-label'), '关闭余额浮窗')
  assert.equal(await close.getAttribute('title'), '关闭')
})

// Every digit of a large balance shows in the balance window's 196 × 78: the type shrinks to fit,
// down to a legible size, and nothing is cut. The view is laid out in the main window at the
// balance window's size, where WebDriver can measure it.
test('a balance of $12,345.68 or $1,234,567.89 shows every digit', { skip }, async () => {
  for (const [quota, shown] of [[6172840000, '$12345.68'], [617283945000, '$1234567.89'], [2500000, '$5.00']]) {
    user().quota = quota
    await driver.executeScript('location.reload()')
    await waitFor(`the balance ${shown}`, async () => (await text('.balance-hud__copy strong')) === shown, 20000)
    await driver.executeScript(`const s = document.querySelector('.app-shell--hud').style
      s.width = '196px'; s.height = '78px'`)
    const fit = await waitFor('the amount fitted', () => driver.executeScript(`
      const amount = document.querySelector('.balance-hud__copy strong')
      const hud = document.querySelector('.balance-hud').getBoundingClientRect()
      const box = amount.getBoundingClientRect()
      const style = getComputedStyle(amount)
      const close = document.querySelector('.balance-hud__close').getBoundingClientRect()
      const fits = amount.scrollWidth <= amount.clientWidth
      return fits && hud.width === 196 ? { fits, size: parseFloat(style.fontSize), ellipsis: style.textOverflow,
        inside: box.left >= hud.left && box.right <= close.left && box.bottom <= hud.bottom,
        time: document.querySelector('.balance-hud__time')?.textContent.trim() ?? null } : null`))
    assert.equal(fit.ellipsis, 'clip', 'never an ellipsis inside a number')
    assert.ok(fit.size >= 12, `${shown}: type of ${fit.size} px`)
    assert.equal(fit.inside, true, `${shown} stands inside the window, left of the close button`)
    // A short amount keeps the sheet's size (1.34rem) and the time beside it.
    if (shown === '$5.00') assert.deepEqual([Math.round(fit.size * 100) / 100, /^\d\d:\d\d$/.test(fit.time)], [21.44, true])
    await shotOf(`hud-03-amount-${shown.replace(/[$.]/g, '')}`, { ...(await geometry((await appWindows(TITLE))[0])), width: 196, height: 78 })
  }
  await driver.executeScript('document.querySelector(".app-shell--hud").removeAttribute("style")')
})

// The program's web processes, oldest first. Each view has its own; the balance window's view is
// made after the main window's, on its first showing.
async function webProcesses() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'com.quenvara.monitor'])
  const program = /uint32 (\d+)/.exec(stdout)[1]
  const { stdout: ps } = await run('ps', ['--ppid', program, '--sort=start_time', '-o', 'pid=,comm='])
  return ps.split('\n').map((line) => line.trim().split(/\s+/))
    .filter(([, name]) => name?.startsWith('WebKitWebProc')).map(([pid]) => Number(pid))
}

test('a sign-out in the main window stays signed out after the balance window checks', { skip }, async () => {
  await driver.executeScript('location.hash = "#/dashboard"')
  await switchOn()
  await hudWindow()
  const processes = await webProcesses()
  assert.ok(processes.length >= 2, `web processes: ${processes}`)
  // The dashboard's own loads are over before the balance window starts again.
  await gatewayQuiet()
  await sleep(2000)
  await gatewayQuiet()
  await driver.executeScript('window.notReloaded = true')

  // The balance window starts afresh (the shell reloads a view whose process ended) and its check
  // of the saved session is held at the gateway until the main window has signed out.
  const held = []
  let holding = false
  gateway.override('GET /api/user/self', () => (holding ? new Promise((resolve) => held.push(resolve)) : undefined))
  try {
    holding = true
    process.kill(processes.at(-1), 'SIGKILL')
    await waitFor('the balance window\'s check', () => held.length > 0, 20000)
    assert.equal(await driver.executeScript('return window.notReloaded'), true, 'the main window goes on')
    await driver.findElement(By.css('.user-menu__trigger')).click()
    await driver.findElement(By.css('.user-menu__action')).click()
    await waitFor('the login page', async () => (await hash()).startsWith('#/login'))
    assert.equal(await storage('monitor.auth'), null)
  } finally {
    gateway.override('GET /api/user/self', null)
    for (const answer of held) answer([200, { success: true, message: '', data: user() }])
  }
  // Anything the balance window would write back has had its time once the gateway is quiet again.
  await gatewayQuiet()
  await sleep(1500)
  assert.equal(await storage('monitor.auth'), null)
})

// The balance window follows every change of the saved session; a check in the main window that
// only confirms it must leave the saved text alone (sealing the token again would change it).
test('a refresh that confirms the session leaves the saved record as it is', { skip }, async () => {
  if (!(await hash()).startsWith('#/dashboard')) {
    await driver.executeScript('location.hash = "#/login"')
    await signInAsAlice(driver)
  }
  await gatewayQuiet()
  const saved = await storage('monitor.auth')
  assert.ok(saved, 'a saved session')
  const refresh = async () => {
    const checks = gateway.requestsTo('/api/user/self').length
    // The button stays disabled while the environment check of the last round runs.
    await waitFor('the refresh button', () => driver.executeScript(
      'return document.querySelector(\'button[aria-label="刷新数据"]\')?.disabled === false'), 30000)
    await clickWhenStill(driver, 'button[aria-label="刷新数据"]')
    await waitFor('the session check', () => gateway.requestsTo('/api/user/self').length > checks)
    await gatewayQuiet()
  }
  await refresh()
  await refresh()
  assert.equal(await storage('monitor.auth'), saved)

  // A changed balance is a changed record: saved once, with the new figure.
  user().quota += 500000
  await refresh()
  const changed = await storage('monitor.auth')
  assert.notEqual(changed, saved)
  assert.equal(JSON.parse(changed).user.quota, user().quota)
  await refresh()
  assert.equal(await storage('monitor.auth'), changed)
})
