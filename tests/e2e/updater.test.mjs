// Updates through the real program: a variant built with the update feed on loopback and the
// TEST-ONLY public key (cmake/UpdaterE2E.cmake). The feed here signs with the matching test-only
// key pair; nothing in these tests touches a real update.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { bridge, endSession, instanceRunning, screenshot, startSession, waitFor, waitForNoInstance, loginFormShown, pageReaders } from './lib.mjs'
import { arch, makeZip, minisign, startUpdateFeed } from './update-feed.mjs'

const variant = process.env.QV_E2E_UPDATER_PROGRAM
const port = Number(process.env.QV_E2E_UPDATE_PORT)
const skip = variant ? false : 'the update variant of the program was not built'

let driver = null
let feed = null
before(async () => {
  if (!skip) feed = await startUpdateFeed(port)
})
after(async () => {
  if (feed) await feed.close()
})

// Calls an operation with a progress channel; the channel's messages come back with the answer.
async function callWithChannel(cmd, args) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     const id = 800001;
     const messages = [];
     const previous = window.__qvBridge;
     window.__qvBridge = {
       event(h, m) { previous?.event(h, m) },
       channel(c, m) { if (c === id) messages.push(m); else previous?.channel(c, m) },
     };
     fetch('/__bridge/invoke', {method: 'POST', headers: {'Content-Type': 'application/json', 'X-Qv-Bridge': '1'},
       body: JSON.stringify({cmd, args: {...args, onEvent: {__qvChannel: id}}})})
       .then(r => r.json())
       .then(answer => setTimeout(() => done({answer, messages}), 200), e => done({answer: {ok: false, value: String(e)}, messages}))`,
    cmd, args)
}

function offer(version, pkg, signature) {
  feed.state.answer = { version, package: pkg, signature }
}

// Ends the test's program even when the test failed, so the next test starts clean.
async function ending(body) {
  try {
    await body()
  } finally {
    if (driver) await endSession(driver)
    driver = null
  }
}

test('the update check, and a package whose signature fails, leave the program running', { skip }, () => ending(async () => {
  driver = await startSession({ program: variant })

  assert.deepEqual(await bridge(driver, 'plugin:updater|check'), { ok: true, value: null })
  assert.equal(feed.state.requests.at(-1), `/api/assistant/version?target=linux&arch=${arch}&current_version=0.1.0`)

  offer('0.1.0', Buffer.from('same'), 'unused')
  assert.deepEqual(await bridge(driver, 'plugin:updater|check'), { ok: true, value: null })

  const pkg = makeZip({ 'quenvara-assistant': '#!/bin/sh\nexit 0\n' })
  offer('0.2.0', pkg, minisign(Buffer.concat([pkg, Buffer.from('tampered')])))
  const found = await bridge(driver, 'plugin:updater|check')
  assert.equal(found.ok, true)
  assert.deepEqual({ ...found.value, id: 0 }, {
    id: 0, version: '0.2.0', current_version: '0.1.0', notes: 'end-to-end test update', date: '2025-06-01T08:00:00Z',
  })

  const { answer, messages } = await callWithChannel('plugin:updater|download_and_install', { id: found.value.id })
  assert.deepEqual(answer, { ok: false, value: '更新包签名校验失败：安装包与签名不符。' })
  assert.deepEqual(messages[0], { event: 'Started', data: { contentLength: pkg.length } })
  assert.deepEqual(messages.at(-1), { event: 'Finished' })
  const received = messages.filter((m) => m.event === 'Progress').reduce((sum, m) => sum + m.data.chunkLength, 0)
  assert.equal(received, pkg.length)

  // Still running and answering.
  assert.ok(await instanceRunning())
  assert.deepEqual(await bridge(driver, 'app_version'), { ok: true, value: '0.1.0' })
  await screenshot(driver, 'updater-01-after-bad-signature')
}))

test('installing a verified package replaces the program and starts the new one after this one ended', { skip }, () => ending(async () => {
  const dir = join(process.env.QV_E2E_TMP, 'updater-install')
  mkdirSync(dir, { recursive: true })
  const installed = join(dir, 'quenvara-assistant')
  copyFileSync(variant, installed)
  const mode = statSync(variant).mode & 0o777
  const marker = join(dir, 'restarted')
  // The "new version": a program for this machine that says it was started, and by which path.
  const release = readFileSync(process.env.QV_E2E_NEW_RELEASE)
  const pkg = makeZip({ 'quenvara-assistant': release })
  offer('0.2.0', pkg, minisign(pkg, { prehashed: false }))

  driver = await startSession({ program: installed })
  const found = await bridge(driver, 'plugin:updater|check')
  assert.equal(found.ok, true)
  assert.equal(found.value.version, '0.2.0')
  // A successful installation never answers: the program ends, on a busy machine before the
  // driver has the script's own answer.
  await driver.executeScript(
    `fetch('/__bridge/invoke', {method: 'POST', headers: {'Content-Type': 'application/json', 'X-Qv-Bridge': '1'},
       body: JSON.stringify({cmd: 'plugin:updater|download_and_install', args: {id: arguments[0], onEvent: {__qvChannel: 1}}})})`,
    found.value.id).catch(() => {})
  await waitForNoInstance(30000)
  try {
    await driver.quit()
  } catch {}
  driver = null

  await waitFor('the new program to start', () => existsSync(marker), 20000)
  assert.equal(readFileSync(marker, 'utf8'), `started ${installed}\n`)
  assert.ok(readFileSync(installed).equals(release))
  assert.equal(statSync(installed).mode & 0o777, mode)
}))

// The update card of the console, as a user sees it. Needs the console layout: a session saved
// with the loopback feed as its gateway address (the feed also answers the user record).
const { text } = pageReaders(() => driver)
const attribute = (css, name) => driver.executeScript(
  'const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null', css, name)

async function openConsole() {
  // The start page checks a saved session once it has loaded; a record saved before that check
  // ran would be checked by a page about to go, whose cancelled check removes it.
  await loginFormShown(driver)
  await driver.executeScript(
    `window.__oldPage = true; localStorage.setItem('monitor.auth', JSON.stringify(arguments[0])); location.hash = '#/dashboard'; location.reload()`,
    { apiBaseUrl: `http://127.0.0.1:${port}`, token: 'e2e-token', userId: 7, user: { id: 7, username: 'alice', display_name: 'Alice', email: 'alice@example.com' } })
  // The hash change can show the card on the old page before the reload replaces it.
  await waitFor('the update card', async () =>
    (await driver.executeScript('return window.__oldPage === undefined')) &&
    (await text('.console-update-card__copy strong')) === 'v0.1.0', 20000)
}

async function clickUpdateButton() {
  await driver.executeScript(`document.querySelector('.console-update-card__button').click()`)
}

test('the update card checks the feed and shows a failed installation', { skip }, () => ending(async () => {
  feed.state.answer = null
  driver = await startSession({ program: variant })
  await openConsole()
  assert.equal(await attribute('.console-update-card__button', 'title'), '检查更新')

  await clickUpdateButton()
  await waitFor('the up-to-date message', async () => (await text('.console-update-card__message')) === '当前已是最新版本 v0.1.0')
  await screenshot(driver, 'updater-02-card-up-to-date')

  const pkg = makeZip({ 'quenvara-assistant': '#!/bin/sh\nexit 0\n' })
  offer('0.2.0', pkg, minisign(makeZip({ 'quenvara-assistant': 'another program' })))
  await clickUpdateButton()
  await waitFor('the new-version message', async () => (await text('.console-update-card__message')) === '发现新版本 v0.2.0')
  assert.equal(await attribute('.console-update-card__button', 'title'), '安装 v0.2.0')
  assert.match(await attribute('.console-update-card__button', 'class'), /console-update-card__button--active/)
  await screenshot(driver, 'updater-03-card-new-version')

  await clickUpdateButton()
  await waitFor('the signature error', async () =>
    (await text('.console-update-card__message')) === '更新包签名校验失败：安装包与签名不符。')
  assert.match(await attribute('.console-update-card__message', 'class'), /console-update-card__message--error/)
  // The update stays known, so the next click tries again; the program runs on.
  assert.equal(await attribute('.console-update-card__button', 'title'), '安装 v0.2.0')
  assert.equal(await attribute('.console-update-card__button', 'disabled'), null)
  assert.ok(await instanceRunning())
  assert.deepEqual(await bridge(driver, 'app_version'), { ok: true, value: '0.1.0' })
  await screenshot(driver, 'updater-04-card-signature-error')
}))
