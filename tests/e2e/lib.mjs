// Helpers of the end-to-end tests: sessions of the real program through WebKitWebDriver, calls
// through the bridge as the interface makes them, X11 window checks and screenshots.
import { Builder, By, Capabilities } from 'selenium-webdriver'
import { execFile, spawn } from 'node:child_process'
import { mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, symlinkSync } from 'node:fs'
import { createServer, connect } from 'node:net'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { before, after } from 'node:test'
import { startFakeGateway } from './fake-gateway.mjs'

const run = promisify(execFile)

export const env = {
  program: process.env.QV_E2E_PROGRAM,
  driverUrl: process.env.DRIVER_URL,
  screenshots: process.env.QV_E2E_SCREENSHOTS,
  uiDist: process.env.QV_E2E_UI_DIST,
  closeTool: process.env.QV_E2E_CLOSE_TOOL,
  opened: process.env.QV_E2E_OPENED,
  serviceDomain: process.env.QV_SERVICE_DOMAIN || 'quenvara.com',
}
export const TITLE = '岚汀驿助手'
export const HUD_TITLE = '余额浮窗'
const APP_ID = 'com.quenvara.monitor'
const APP_PATH = '/com/quenvara/monitor'

// The live login form: the page's first frame shows an inert copy of it until the interface mounts.
export const LOGIN_FORM = '#app[data-v-app] .login-form'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export async function waitFor(what, fn, timeoutMs = 15000, stepMs = 150) {
  const end = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      last = await fn()
      if (last) return last
    } catch (e) {
      last = e
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`)
    await sleep(stepMs)
  }
}

// --- The program's instance on the session bus ---

export async function instanceRunning() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', APP_ID])
  return stdout.includes('true')
}

// Chooses a tray menu item (test-only action of the automation switch).
export async function trayItem(id) {
  await run('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path', APP_PATH, '--method',
    'org.gtk.Actions.Activate', 'tray-menu-item', `[<'${id}'>]`, '{}'])
}

export async function waitForNoInstance(timeoutMs = 20000) {
  await waitFor('the program to end', async () => !(await instanceRunning()), timeoutMs)
}

// --- Sessions ---

export async function startSession({ program = env.program, driverUrl = env.driverUrl } = {}) {
  if (await instanceRunning()) throw new Error('a program instance is still running')
  const caps = new Capabilities()
  caps.set('browserName', 'quenvara-assistant')
  caps.set('webkitgtk:browserOptions', { binary: program, args: [] })
  const driver = await new Builder().usingServer(driverUrl).withCapabilities(caps).build()
  await driver.manage().setTimeouts({ script: 30000 })
  await waitFor('the interface page', async () => (await driver.getCurrentUrl()).startsWith('quenvara://localhost/'))
  return driver
}

export async function endSession(driver) {
  // Quit through the tray menu, as a user would; then let the driver drop its session.
  try {
    if (await instanceRunning()) await trayItem('quit_app')
  } catch {}
  try {
    await driver.quit()
  } catch {}
  await waitForNoInstance()
}

// One call through the bridge, exactly as the interface's client makes it.
export async function bridge(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     fetch('/__bridge/invoke', {method: 'POST', headers: {'Content-Type': 'application/json', 'X-Qv-Bridge': '1'},
       body: JSON.stringify({cmd, args})})
       .then(r => r.json()).then(done, e => done({ok: false, value: 'transport: ' + e}))`,
    cmd, args)
}

// Subscribes the page to an event; received messages collect in window.__e2eEvents[event].
export async function listenInPage(driver, event) {
  return driver.executeAsyncScript(
    `const [event, done] = arguments;
     window.__e2eEvents = window.__e2eEvents || {};
     window.__e2eEvents[event] = [];
     const handler = 900000 + Object.keys(window.__e2eEvents).length;
     const previous = window.__qvBridge;
     window.__qvBridge = {
       event(id, message) { if (id === handler) window.__e2eEvents[event].push(message); else previous?.event(id, message) },
       channel(id, message) { previous?.channel(id, message) },
     };
     fetch('/__bridge/invoke', {method: 'POST', headers: {'X-Qv-Bridge': '1'},
       body: JSON.stringify({cmd: 'plugin:event|listen', args: {event, handler}})})
       .then(r => r.json()).then(done, e => done({ok: false, value: String(e)}))`,
    event)
}

export async function eventsInPage(driver, event) {
  return driver.executeScript('return (window.__e2eEvents || {})[arguments[0]] || []', event)
}

// The login form of the mounted interface: a page that shows it has finished its start check.
export async function loginFormShown(driver) {
  await waitFor('the login form', async () => (await driver.findElements(By.css(LOGIN_FORM))).length > 0)
}

// Signs in as the fake gateway's alice through the login form and waits for the dashboard.
export async function signInAsAlice(driver) {
  await loginFormShown(driver)
  for (const [name, value] of [['account', 'alice'], ['password', 'secret']]) {
    const field = await driver.findElement(By.css(`input[name="${name}"]`))
    await field.clear()
    await field.sendKeys(value)
  }
  await driver.findElement(By.css('.login-form button[type="submit"]')).click()
  await waitFor('the dashboard', async () =>
    (await driver.executeScript('return decodeURIComponent(location.hash)')).startsWith('#/dashboard'))
}

// --- X11 windows ---

export async function windows(title, { visible = true } = {}) {
  const args = ['search']
  if (visible) args.push('--onlyvisible')
  args.push('--name', `^${title}$`)
  try {
    const { stdout } = await run('xdotool', args)
    return stdout.split('\n').filter(Boolean)
  } catch {
    return [] // xdotool exits 1 when nothing matches
  }
}

// Visible windows of that title that are real windows (not GTK's 1 x 1 helpers).
export async function appWindows(title) {
  const out = []
  for (const id of await windows(title)) {
    const g = await geometry(id)
    if (g.width > 16 && g.height > 16) out.push(id)
  }
  return out
}

export async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id])
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1])
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height'),
    mapped: /Map State: IsViewable/.test(stdout) }
}

// Clicks an element once it has stood still for a moment: a view that has just mounted can still
// move its parts in its first frames, and a click aimed before that lands beside the element.
export async function clickWhenStill(driver, css) {
  let last = ''
  await waitFor(`${css} standing still`, async () => {
    const rect = await driver.executeScript(`const e = document.querySelector(arguments[0])
      if (!e) return ''
      const r = e.getBoundingClientRect()
      return [r.left, r.top, r.width, r.height].join(',')`, css)
    const still = rect !== '' && rect === last
    last = rect
    return still
  }, 15000, 250)
  await driver.executeScript('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))')
  await driver.findElement(By.css(css)).click()
}

// Sets the main window's size and waits until the page has it (no window manager runs, so only
// the program's own minimum size limits it).
export async function setWindowSize(driver, width, height) {
  const [id] = await appWindows(TITLE)
  await run('xdotool', ['windowsize', id, String(width), String(height)])
  await waitFor(`the window at ${width}×${height}`, async () => {
    const g = await geometry(id)
    return g.width === width && g.height === height &&
      (await driver.executeScript('return [innerWidth, innerHeight].join("x")')) === `${width}x${height}`
  })
}

export async function xprop(id, ...props) {
  const { stdout } = await run('xprop', ['-id', id, ...props])
  return stdout
}

export async function closeWindow(id) {
  await run(env.closeTool, [id])
}

// --- What the screen shows ---

// The box on the screen (1920 x 1080) of the pixels of one colour, or null.
export async function colourBox([r0, g0, b0]) {
  const { stdout } = await run('import', ['-window', 'root', '-depth', '8', 'rgb:-'],
    { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 })
  const width = 1920
  let minX = Infinity, minY = Infinity, maxX = -1, maxY = -1
  for (let i = 0, p = 0; i + 2 < stdout.length; i += 3, p++) {
    if (Math.abs(stdout[i] - r0) < 6 && Math.abs(stdout[i + 1] - g0) < 6 && Math.abs(stdout[i + 2] - b0) < 6) {
      const x = p % width, y = (p - x) / width
      if (x < minX) minX = x
      if (x > maxX) maxX = x
      if (y < minY) minY = y
      if (y > maxY) maxY = y
    }
  }
  return maxX < 0 ? null : { x: minX, y: minY, width: maxX - minX + 1, height: maxY - minY + 1 }
}

// The page that a web view shows in place of one whose process has ended: its warning tile.
export const FAILURE_TILE_RGB = [254, 226, 226]

// --- The program's web processes ---

// The web processes below a process (the sandbox may stand between them), by pid.
export function webProcessesOf(pid) {
  const parent = new Map()
  const name = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      // pid (comm) state ppid ...: the name may hold blanks and brackets.
      const close = stat.lastIndexOf(')')
      name.set(entry, stat.slice(stat.indexOf('(') + 1, close))
      parent.set(entry, stat.slice(close + 2).split(' ')[1])
    } catch {
      // Ended while we looked.
    }
  }
  const below = (p) => {
    for (let q = parent.get(p); q && q !== '0'; q = parent.get(q)) if (q === String(pid)) return true
    return false
  }
  return [...name].filter(([p, n]) => n.startsWith('WebKitWebProces') && below(p)).map(([p]) => Number(p))
}

// --- The loopback fake gateway ---

// What every interface test opens with: the fake gateway on the port the program's interface was
// built for, started before the file's tests (then `started` runs with it), and after them the
// session that `session` returns ended, `cleanUp` run and the gateway closed. `skip` says why the
// tests cannot run (a program built for no fake gateway).
//   let gateway = null
//   let driver = null
//   const { skip } = withFakeGateway({ session: () => driver, started: (g) => { gateway = g } })
export function withFakeGateway({ accounts, session = () => null, started, cleanUp } = {}) {
  const port = Number(process.env.QV_FAKE_GATEWAY_PORT || 0)
  const skip = port ? false : 'needs the loopback program of the e2e_interface test'
  let gateway = null
  before(async () => {
    if (skip) return
    gateway = await startFakeGateway(accounts ? { port, accounts } : { port })
    await started?.(gateway)
  })
  after(async () => {
    const driver = session()
    if (driver) await endSession(driver)
    await cleanUp?.()
    await gateway?.close()
  })
  return { skip }
}

// --- The colour theme ---

const THEME = 'return document.documentElement.getAttribute("data-theme")'
const SWITCH_THEME = `const toggle = document.querySelector('.theme-toggle')
  if (toggle) toggle.click()
  else document.documentElement.setAttribute('data-theme', arguments[0])`

// Shows the page in the colour theme `name`:
// - by default with the frame's own switch, clicked from script: an open dialog's backdrop is no
//   obstacle, and no pointer rests on the switch (its hover and tooltip would be on screenshots).
//   The login page has no switch; there the attribute the switch sets is set directly. With
//   `pointer` the switch is clicked as a user would, and the pointer then rests on it.
// - with `reload`, the choice stored as the switch stores it and the page loaded again, for a view
//   to be shot as it opens; `reload` is what the page shows once it stands (a selector, or a
//   function true then). The old document can still answer for a moment after the reload, so it
//   is marked first and only a document without the mark counts.
export async function showTheme(driver, name, { reload, pointer = false } = {}) {
  const theme = () => driver.executeScript(THEME)
  if (reload === undefined) {
    if ((await theme()) !== name) {
      if (pointer) await driver.findElement(By.css('.theme-toggle')).click()
      else await driver.executeScript(SWITCH_THEME, name)
    }
    await waitFor(`the ${name} theme`, async () => (await theme()) === name)
    return
  }
  await driver.executeScript(
    'window.__oldPage = true; localStorage.setItem("monitor.ui.theme", arguments[0]); location.reload()', name)
  await waitFor(`the ${name} theme on the reloaded page`, async () =>
    (await driver.executeScript('return window.__oldPage === undefined')) && (await theme()) === name)
  const ready = typeof reload === 'string'
    ? async () => (await driver.findElements(By.css(reload))).length > 0
    : reload
  await waitFor(typeof reload === 'string' ? reload : 'the reloaded page', ready)
}

// --- Reading the driven page ---

// One element's text as the page holds it, blanks squeezed (null when nothing matches). The
// page's own text rather than WebDriver's visible text or innerText: both skip what a box clips
// or hides, and innerText follows the layout, so a test would read the styles with the words.
const TEXT_OF = 'const textOf = (e) => e.textContent.replace(/\\s+/g, " ").trim();'

// The readers of the page of the session that `current` returns: the test files start and end
// sessions as they go, so each call asks for the one of the moment.
//   const { $, exists, text, hash, shot } = pageReaders(() => driver)
export function pageReaders(current) {
  const $ = (css) => current().findElement(By.css(css))
  const $$ = (css) => current().findElements(By.css(css))
  return {
    $,
    $$,
    exists: async (css) => (await $$(css)).length > 0,
    text: (css) => current().executeScript(
      `${TEXT_OF} const e = document.querySelector(arguments[0]); return e ? textOf(e) : null`, css),
    texts: (css) => current().executeScript(
      `${TEXT_OF} return [...document.querySelectorAll(arguments[0])].map(textOf)`, css),
    // Each match's children's texts apart: a label and its figure, say, where the page puts no
    // blank between them.
    parts: (css) => current().executeScript(
      `${TEXT_OF} return [...document.querySelectorAll(arguments[0])].map((e) => [...e.children].map(textOf))`, css),
    hash: () => current().executeScript('return decodeURIComponent(location.hash)'),
    storage: (key) => current().executeScript('return localStorage.getItem(arguments[0])', key),
    // A screenshot once the page has painted its latest state. The first use of a font weight can
    // hold a paint back for a moment (the CJK font files are large), so a short pause follows.
    async shot(name) {
      await current().executeAsyncScript(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
      await sleep(700)
      await screenshot(current(), name)
    },
  }
}

// --- Screenshots ---

export async function screenshot(driver, name) {
  mkdirSync(env.screenshots, { recursive: true })
  if (driver) {
    // The driven page's window as the X server shows it. WebDriver's own screenshot never answers
    // when the web view draws without accelerated compositing (WebKitGTK 2.50), which is how the
    // program runs on machines without a GPU.
    const [id] = await appWindows(TITLE)
    if (!id) throw new Error(`no visible ${TITLE} window to capture for ${name}`)
    await run('import', ['-window', id, join(env.screenshots, `${name}.png`)])
  }
  // The whole screen as well: windows, frames and what lies around them.
  await run('import', ['-window', 'root', join(env.screenshots, `${name}-screen.png`)])
}

// --- A driver of its own ---

// A machine with the fake tool programs: links the fake (tests/fakes/fake.cpp, QV_FAKE_PROGRAM)
// into `bin` under the tools' names and starts a WebKitWebDriver of its own whose program sees
// only that search path and `home`, with the Windows folder variables cleared.
export async function startToolsDriver({ bin, home, extraEnv = {} }) {
  for (const dir of [bin, home]) mkdirSync(dir, { recursive: true })
  for (const name of ['where', 'node', 'npm', 'codex', 'setx', 'powershell', 'tasklist', 'taskkill', 'findstr']) {
    symlinkSync(process.env.QV_FAKE_PROGRAM, join(bin, name))
  }
  return startDriver({
    PATH: bin,
    HOME: home,
    USERPROFILE: undefined,
    HOMEDRIVE: undefined,
    HOMEPATH: undefined,
    LOCALAPPDATA: undefined,
    APPDATA: undefined,
    ProgramData: undefined,
    ProgramFiles: undefined,
    ...extraEnv,
  })
}

// The driver hands its own environment to the program it starts, so a test whose program needs
// another search path or home than the run's starts a WebKitWebDriver of its own with them.
// Variables set to undefined in `extraEnv` are removed.
export async function startDriver(extraEnv = {}) {
  const binary = (process.env.PATH ?? '').split(':').map((dir) => join(dir, 'WebKitWebDriver')).find((p) => existsSync(p))
  if (!binary) throw new Error('WebKitWebDriver is not on the search path')
  const childEnv = { ...process.env, ...extraEnv }
  for (const [key, value] of Object.entries(childEnv)) if (value === undefined) delete childEnv[key]
  const port = await new Promise((resolve, reject) => {
    const server = createServer()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port: free } = server.address()
      server.close(() => resolve(free))
    })
  })
  const child = spawn(binary, [`--port=${port}`], { env: childEnv, stdio: 'ignore' })
  const exited = new Promise((resolve) => child.on('exit', resolve))
  await waitFor('the driver to listen', () => new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1')
    socket.on('connect', () => { socket.destroy(); resolve(true) })
    socket.on('error', () => resolve(false))
  }), 10000, 100)
  return {
    url: `http://127.0.0.1:${port}`,
    async stop() {
      child.kill()
      await exited
    },
  }
}

// --- Programs started directly (not through the driver) ---

export function spawnProgram(extraEnv = {}) {
  const child = spawn(env.program, [], { env: { ...process.env, QUENVARA_AUTOMATION: '1', ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (d) => { stderr += d })
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })))
  return { child, exited }
}

export async function exitWithin(proc, ms) {
  const timer = sleep(ms).then(() => null)
  const r = await Promise.race([proc.exited, timer])
  if (r === null) {
    proc.child.kill('SIGKILL')
    throw new Error(`the program did not end within ${ms} ms`)
  }
  return r
}

export function openedUrls() {
  return existsSync(env.opened) ? readFileSync(env.opened, 'utf8').split('\n').filter(Boolean) : []
}
