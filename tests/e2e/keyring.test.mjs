// The token protection with the desktop's keyring: a real gnome-keyring daemon, unlocked in the
// run's private D-Bus session, holds the key of the saved sign-in; no key file is written, and
// after the program and the daemon both started again the same key opens the saved session.
// Processes that make the key at the same moment keep one (QV_SEAL_HELPER: qv_seal_token).
// Runs only in the e2e_keyring test (QV_E2E_KEYRING=1), against the loopback program of the
// interface run.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { By } from 'selenium-webdriver'
import { startSession, endSession, screenshot, waitFor, LOGIN_FORM, pageReaders } from './lib.mjs'
import { startFakeGateway } from './fake-gateway.mjs'

const run = promisify(execFile)
const port = Number(process.env.QV_FAKE_GATEWAY_PORT || 0)
const skip = process.env.QV_E2E_KEYRING === '1' && port ? false : 'needs the keyring run of the e2e_keyring test'
const keyFolder = join(process.env.XDG_DATA_HOME || '', 'quenvara-assistant', 'keys')

let gateway = null
let driver = null
let keyring = null

async function secretServiceRunning() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'])
  return stdout.includes('true')
}

// The daemon as a desktop session starts it: the login keyring unlocked with the user's password
// (created with it on the first start).
async function startKeyring() {
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { stdio: ['pipe', 'ignore', 'inherit'] })
  child.stdin.end('e2e-login-password')
  const exited = new Promise((resolve) => child.on('exit', resolve))
  await waitFor('the keyring daemon', secretServiceRunning, 15000)
  return { child, exited }
}

async function stopKeyring() {
  if (!keyring) return
  keyring.child.kill('SIGTERM')
  await keyring.exited
  keyring = null
  await waitFor('the keyring daemon to end', async () => !(await secretServiceRunning()))
}

// The key as the keyring holds it; null when it holds none.
async function storedKey() {
  try {
    const { stdout } = await run('secret-tool', ['lookup', 'purpose', 'token-protection'])
    return stdout
  } catch {
    return null // secret-tool exits 1 when nothing matches
  }
}

const { $, text, hash, storage } = pageReaders(() => driver)

before(async () => {
  if (skip) return
  gateway = await startFakeGateway({ port })
  assert.equal(await secretServiceRunning(), false, 'the run starts without a Secret Service')
  keyring = await startKeyring()
})

after(async () => {
  if (driver) await endSession(driver)
  await stopKeyring()
  await gateway?.close()
})

let firstKey = null

test('signing in keeps the protection key in the keyring, and no key file is written', { skip }, async () => {
  assert.equal(await storedKey(), null)
  driver = await startSession()
  await waitFor('the login page', async () => (await hash()).startsWith('#/login') && (await driver.findElements(By.css(LOGIN_FORM))).length > 0)
  await $('input[name="account"]').sendKeys('alice')
  await $('input[name="password"]').sendKeys('secret')
  await $('.login-form button[type="submit"]').click()
  await waitFor('the dashboard', async () => (await hash()).startsWith('#/dashboard'))

  const record = JSON.parse(await storage('monitor.auth'))
  assert.match(record.token, /^qv-protected:qv1:/)
  firstKey = await storedKey()
  assert.ok(firstKey, 'the keyring holds the key')
  assert.equal(Buffer.from(firstKey, 'base64').length, 32)
  assert.equal(existsSync(keyFolder), false, 'no key file beside the keyring')
  await screenshot(driver, 'keyring-01-signed-in')
})

test('after the program and the keyring daemon start again, the same key opens the saved session', { skip }, async () => {
  const validations = gateway.requestsTo('/api/user/self').length
  await endSession(driver)
  driver = null
  // As after logging in again: the daemon reads the login keyring from disk.
  await stopKeyring()
  keyring = await startKeyring()

  driver = await startSession()
  await waitFor('the dashboard', async () => (await hash()) === '#/dashboard')
  await waitFor('the user menu', async () => (await text('.user-menu__name')) === 'Alice')
  // The first check after the restart carries the token that the saved record held sealed.
  await waitFor('the saved session\'s check', () => gateway.requestsTo('/api/user/self').length > validations)
  const [issued] = gateway.state.tokens.keys()
  assert.equal(gateway.requestsTo('/api/user/self')[validations].headers.authorization, `Bearer ${issued}`)
  assert.equal(await storedKey(), firstKey)
  assert.equal(existsSync(keyFolder), false)
  await screenshot(driver, 'keyring-02-after-restart')
})

test('processes that make the key at the same moment keep one, and every text they sealed opens', { skip }, async () => {
  const helper = process.env.QV_SEAL_HELPER
  assert.ok(helper, 'QV_SEAL_HELPER names the sealing helper')
  for (let trial = 0; trial < 8; trial++) {
    await run('secret-tool', ['clear', 'purpose', 'token-protection'])
    const dir = mkdtempSync(join(process.env.QV_E2E_TMP || '/tmp', 'seal-'))
    const go = join(dir, 'go')
    const sealing = [0, 1, 2, 3].map((i) => run(helper, ['seal', 'program', go, `token-${i}`]))
    await waitFor('the sealing processes', () => readdirSync(dir).filter((n) => n.startsWith('ready-')).length === 4,
      15000, 5)
    writeFileSync(go, '')
    const sealed = (await Promise.all(sealing)).map((r) => r.stdout.trim())
    const opened = await run(helper, ['open', 'program', ...sealed]).catch((e) => e)  // exit code 1: one did not open
    assert.equal(opened.stdout, 'token-0\ntoken-1\ntoken-2\ntoken-3\n', `trial ${trial}`)
    assert.equal(Buffer.from(await storedKey(), 'base64').length, 32)
  }
  assert.equal(existsSync(keyFolder), false, 'no key file beside the keyring')
})
