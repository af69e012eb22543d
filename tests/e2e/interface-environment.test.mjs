// The environment card and its two dialogs in the real program, against the loopback gateway and
// the fake tool programs: the program runs with a search path that holds only chosen fakes
// (tests/fakes/fake.cpp under the tools' names, QV_FAKE_PROGRAM) and a temporary home, so every
// file the tools write is checked on disk here.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, mkdirSync, symlinkSync, writeFileSync, readFileSync, existsSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { startSession, endSession, startDriver, screenshot, waitFor, sleep, openedUrls, signInAsAlice } from './lib.mjs'
import { startFakeGateway } from './fake-gateway.mjs'

const port = Number(process.env.QV_FAKE_GATEWAY_PORT || 0)
const skip = port ? false : 'needs the loopback program of the e2e_interface test'

const FAKE = process.env.QV_FAKE_PROGRAM
const root = mkdtempSync(join(tmpdir(), 'qv-env-e2e-'))
const bin = join(root, 'bin')
const home = join(root, 'home')
const scripts = join(root, 'scripts')
const callLog = join(root, 'calls.log')

let gateway = null
let ownDriver = null
let driver = null

before(async () => {
  if (skip) return
  for (const dir of [bin, home, scripts]) mkdirSync(dir, { recursive: true })
  // A machine with Node.js and the Codex CLI, without Claude Code and the Codex app.
  for (const name of ['where', 'node', 'npm', 'codex', 'setx', 'powershell', 'tasklist', 'taskkill', 'findstr']) {
    symlinkSync(FAKE, join(bin, name))
  }
  // The fake npm "installs" Claude Code by putting the fake claude on the search path, after a
  // moment, so that the busy state can be seen (the script format: tests/fakes/fake.cpp).
  writeFileSync(join(scripts, 'npm'), [
    'when i -g @anthropic-ai/claude-code@latest',
    'sleep 1500',
    `place ${join(bin, 'claude')}`,
    '',
  ].join('\n'))
  gateway = await startFakeGateway({ port })
  ownDriver = await startDriver({
    PATH: bin,
    HOME: home,
    USERPROFILE: undefined,
    HOMEDRIVE: undefined,
    HOMEPATH: undefined,
    LOCALAPPDATA: undefined,
    APPDATA: undefined,
    ProgramData: undefined,
    ProgramFiles: undefined,
    QV_FAKE_LOG: callLog,
    QV_FAKE_SCRIPTS: scripts,
  })
  driver = await startSession({ driverUrl: ownDriver.url })
})

after(async () => {
  if (driver) await endSession(driver)
  await ownDriver?.stop()
  await gateway?.close()
  rmSync(root, { recursive: true, force: true })
})

// ---- page helpers ----

const $ = (css) => driver.findElement(By.css(css))
const $x = (xpath) => driver.findElement(By.xpath(xpath))
const exists = async (css) => (await driver.findElements(By.css(css))).length > 0
const existsX = async (xpath) => (await driver.findElements(By.xpath(xpath))).length > 0
const text = (css) => driver.executeScript(
  'const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null', css)
const hash = () => driver.executeScript('return decodeURIComponent(location.hash)')
const cls = (name) => `contains(concat(' ', normalize-space(@class), ' '), ' ${name} ')`

async function shot(name) {
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  await sleep(700)
  await screenshot(driver, name)
}

// Switches the theme with the frame's own toggle (clicked from script, so an open dialog's
// backdrop does not get in the way).
async function showTheme(theme) {
  const current = () => driver.executeScript('return document.documentElement.getAttribute("data-theme")')
  if ((await current()) !== theme) await driver.executeScript('document.querySelector(".theme-toggle").click()')
  await waitFor(`the ${theme} theme`, async () => (await current()) === theme)
}

// One environment row as the page shows it.
function rowState(name) {
  return driver.executeScript(`
    const row = [...document.querySelectorAll('.environment-item')]
      .find((r) => r.querySelector('.environment-name')?.textContent.trim() === arguments[0])
    if (!row) return null
    const t = (e) => e ? e.textContent.replace(/\\s+/g, ' ').trim() : null
    return {
      pill: t(row.querySelector('.environment-status-pill')),
      pillOk: row.querySelector('.environment-status-pill--ok') !== null,
      message: t(row.querySelector('.environment-message')),
      paths: [...row.querySelectorAll('.environment-path-list span')].map(t),
      buttons: [...row.querySelectorAll('.environment-actions button')].map((b) => t(b) + (b.disabled ? ' (disabled)' : '')),
    }`, name)
}

const rowButton = (row, label) =>
  $x(`//article[${cls('environment-item')}][.//*[${cls('environment-name')}][normalize-space()='${row}']]//button[normalize-space()='${label}']`)
const tokenRow = (name) => `//div[${cls('token-option')}][.//*[${cls('token-name')}][normalize-space()='${name}'] or .//input[@aria-label='密钥名称']]`
const tokenButton = (name, css) => driver.findElement(By.xpath(`//div[${cls('token-option')}][.//*[${cls('token-name')}][normalize-space()='${name}']]`)).findElement(By.css(css))
const tokenNames = () => driver.executeScript(
  'return [...document.querySelectorAll(".token-option .token-name")].map((e) => e.textContent.trim())')
const dialogTexts = (panel) => driver.executeScript(`
  const p = document.querySelector(arguments[0])
  const t = (e) => e ? e.textContent.replace(/\\s+/g, ' ').trim() : ''
  return { error: t(p?.querySelector('.inline-error')), message: t(p?.querySelector('.inline-success')) }`, panel)

// Waits until the dialog's success line (or error line) reads `expected`; a timeout names both.
async function line(panel, kind, expected, timeoutMs = 15000) {
  await waitFor(`"${expected}"`, async () => {
    const now = await dialogTexts(panel)
    if (now[kind] === expected) return true
    throw new Error(`error line "${now.error}", success line "${now.message}"`)
  }, timeoutMs)
}

const calls = () => (existsSync(callLog) ? readFileSync(callLog, 'utf8').split('\n').filter(Boolean) : [])
const homeFile = (...parts) => join(home, ...parts)
const readHome = (...parts) => readFileSync(homeFile(...parts), 'utf8')
const backupFiles = () => {
  const dir = homeFile('.quenvara-monitor', 'backups')
  return existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.bak')).sort() : []
}


// ---- tests ----

test('the card shows a machine with Node.js and without Claude Code', { skip }, async () => {
  await signInAsAlice(driver)
  await driver.executeScript('location.hash = "#/dashboard?section=environment"')
  await waitFor('the card', async () => await exists('.dashboard-card--environment'))
  assert.equal(await text('.environment-panel-header h2'), '一键配置')
  await waitFor('the scan', async () => (await rowState('Node.js 18+'))?.pill === '可用')

  const node = await rowState('Node.js 18+')
  assert.deepEqual(node, { pill: '可用', pillOk: true, message: '已安装', paths: [join(bin, 'node')], buttons: [] })
  const claude = await rowState('Claude Code CLI')
  assert.deepEqual(claude, { pill: '待处理', pillOk: false, message: '未安装', paths: [], buttons: ['安装 CLI'] })
  const codex = await rowState('Codex CLI')
  assert.deepEqual(codex.buttons, ['一键配置', '查看配置'])
  assert.equal(codex.pill, '可用')
  const app = await rowState('Codex App')
  assert.deepEqual(app, { pill: '待处理', pillOk: false, message: '未安装 Codex App', paths: [], buttons: ['下载'] })
  assert.deepEqual(
    await driver.executeScript('return [...document.querySelectorAll(".environment-name")].map((e) => e.textContent.trim())'),
    ['Claude Code CLI', 'Codex CLI', 'Codex App', 'Node.js 18+'])

  await rowButton('Codex App', '下载').click()
  await waitFor('the download page', () => openedUrls().includes('https://developers.openai.com/codex/app'))

  await showTheme('light')
  await shot('environment-01-card-light')
  await showTheme('dark')
  await shot('environment-02-card-dark')
})

test('installing Claude Code goes through npm and scans again', { skip }, async () => {
  await rowButton('Claude Code CLI', '安装 CLI').click()
  await waitFor('the busy row', async () => (await rowState('Claude Code CLI')).buttons[0] === '安装中... (disabled)', 5000, 50)
  await waitFor('the installed row', async () => (await rowState('Claude Code CLI')).pill === '可用', 20000)
  const claude = await rowState('Claude Code CLI')
  assert.deepEqual(claude, { pill: '可用', pillOk: true, message: '已安装', paths: [join(bin, 'claude')], buttons: ['一键配置', '查看配置'] })
  assert.ok(calls().some((c) => c.startsWith('npm [i] [-g] [@anthropic-ai/claude-code@latest]')), calls().join('\n'))
  assert.equal(await exists('.dashboard-card--environment .inline-error'), false)
})

test('the key dialog lists, creates, renames, regroups, copies and deletes keys', { skip }, async () => {
  await rowButton('Claude Code CLI', '一键配置').click()
  await waitFor('the keys', async () => (await tokenNames()).length === 2)
  assert.equal(await text('#api-key-dialog-title'), '选择 API 密钥')
  assert.equal(await text('.api-key-dialog .modal-subtitle'), '选择一个密钥后，将为 Claude Code 完成一键配置。')
  assert.ok(await driver.executeScript('return document.body.classList.contains("dialog-open")'))
  assert.deepEqual(await tokenNames(), ['team-key', 'old-key'])
  assert.equal(await text('.token-option .token-key'), `sk-${gateway.state.apiKeys[0].key.slice(0, 1)}...${gateway.state.apiKeys[0].key.slice(-4)}`)
  const selects = await driver.executeScript(
    'return [...document.querySelectorAll(".token-group-control select")].map((s) => [s.value, [...s.options].map((o) => o.text.trim())])')
  // Groups come sorted by their names ("VIP" before "团队"); the default group is the first option.
  assert.deepEqual(selects[0], ['plus/team', ['默认', 'vip · VIP · 1.5', 'plus/team · 团队 · 0.8']])
  assert.equal(selects[1][0], '')

  await showTheme('light')
  await shot('environment-03-keys-light')
  await showTheme('dark')
  await shot('environment-04-keys-dark')

  // A key of the default group is refused for configuration without any call.
  const configured = calls().filter((c) => c.startsWith('setx')).length
  await tokenButton('old-key', '.token-configure-button').click()
  await line('.api-key-dialog', 'error', '默认分组不可用于一键配置，请先选择 plus/team 或其他可用分组。')
  assert.equal(calls().filter((c) => c.startsWith('setx')).length, configured)
  assert.equal(existsSync(homeFile('.claude', 'settings.json')), false)

  // Create: the new key goes first, in plus/team.
  await $('.token-create-button').click()
  await line('.api-key-dialog', 'message', 'API 密钥已新建，已默认选择「plus/team」。')
  assert.deepEqual(await tokenNames(), ['monitor-claude', 'team-key', 'old-key'])
  const created = gateway.state.apiKeys.find((k) => k.name === 'monitor-claude')
  assert.equal(created.group, 'plus/team')

  // Rename old-key.
  await tokenButton('old-key', 'button[aria-label="修改密钥名称"]').click()
  const input = await $('input[aria-label="密钥名称"]')
  await driver.executeScript('arguments[0].select()', input)
  await input.sendKeys('  renamed-key ', Key.ENTER)
  await line('.api-key-dialog', 'message', 'API 密钥名称已更新。')
  assert.deepEqual(await tokenNames(), ['monitor-claude', 'team-key', 'renamed-key'])
  assert.equal(gateway.state.apiKeys.find((k) => k.id === 2).name, 'renamed-key')

  // Regroup renamed-key to vip.
  const select = await tokenButton('renamed-key', '.token-group-control select')
  await select.findElement(By.css('option[value="vip"]')).click()
  await line('.api-key-dialog', 'message', '「renamed-key」分组已更新。')
  assert.equal(gateway.state.apiKeys.find((k) => k.id === 2).group, 'vip')

  // Copy team-key: its full key is read once, shown masked, and lands on the clipboard.
  const full = `sk-${gateway.state.apiKeys.find((k) => k.id === 1).key}`
  await tokenButton('team-key', 'button[aria-label="复制密钥"]').click()
  await line('.api-key-dialog', 'message', 'API 密钥已复制。')
  assert.equal(gateway.requestsTo('/api/token/1/key').length, 1)
  const pills = await driver.executeScript('return [...document.querySelectorAll(".token-key")].map((e) => e.textContent.trim())')
  assert.equal(pills[1], `${full.slice(0, 4)}...${full.slice(-4)}`)
  const clipboard = await driver.executeAsyncScript(
    'const done = arguments[0]; navigator.clipboard.readText().then(done, (e) => done(`unreadable: ${e}`))')
  assert.equal(clipboard, full)

  // Two clicks delete monitor-claude; a click on another key moves the mark.
  await tokenButton('monitor-claude', '.token-delete-button').click()
  await line('.api-key-dialog', 'message', '再次点击确认删除「monitor-claude」。')
  assert.ok(await existsX(`//div[${cls('token-option--pending-delete')}][.//*[normalize-space()='monitor-claude']]`))
  assert.equal(await tokenButton('monitor-claude', '.token-delete-button').getAttribute('aria-label'), '确认删除')
  await showTheme('light')
  await shot('environment-05-keys-armed-light')
  await showTheme('dark')
  await tokenButton('renamed-key', '.token-delete-button').click()
  await line('.api-key-dialog', 'message', '再次点击确认删除「renamed-key」。')
  await tokenButton('monitor-claude', '.token-delete-button').click()
  await line('.api-key-dialog', 'message', '再次点击确认删除「monitor-claude」。')
  assert.ok(gateway.state.apiKeys.some((k) => k.name === 'monitor-claude'), 'nothing is deleted by the first clicks')
  await tokenButton('monitor-claude', '.token-delete-button').click()
  await line('.api-key-dialog', 'message', 'API 密钥已删除。')
  assert.deepEqual(await tokenNames(), ['team-key', 'renamed-key'])
  assert.equal(gateway.state.apiKeys.some((k) => k.name === 'monitor-claude'), false)
})

test('configuring Claude Code with a chosen key writes its settings under the home folder', { skip }, async () => {
  const full = `sk-${gateway.state.apiKeys.find((k) => k.id === 1).key}`
  await tokenButton('team-key', '.token-configure-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.api-key-dialog')), 20000)
  assert.equal(await driver.executeScript('return document.body.classList.contains("dialog-open")'), false)
  // The key was read once by the copy; configuring it sent no second read.
  assert.equal(gateway.requestsTo('/api/token/1/key').length, 1)
  const settings = JSON.parse(readHome('.claude', 'settings.json'))
  assert.equal(settings.env.ANTHROPIC_AUTH_TOKEN, full)
  assert.equal(settings.env.ANTHROPIC_BASE_URL, gateway.url)
  assert.ok(calls().some((c) => c === `setx [ANTHROPIC_AUTH_TOKEN] [${full}]`))
})

test('the configuration dialog views, edits, saves, backs up, restores and deletes', { skip }, async () => {
  // Codex CLI through the key dialog first: config.toml and auth.json.
  await rowButton('Codex CLI', '一键配置').click()
  await waitFor('the keys', async () => (await tokenNames()).length === 2)
  await tokenButton('renamed-key', '.token-configure-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.api-key-dialog')), 20000)
  const configPath = homeFile('.codex', 'config.toml')
  const authPath = homeFile('.codex', 'auth.json')
  const original = readFileSync(configPath, 'utf8')
  const originalAuth = readFileSync(authPath, 'utf8')
  assert.match(originalAuth, new RegExp(`sk-${gateway.state.apiKeys.find((k) => k.id === 2).key}`))

  await rowButton('Codex CLI', '查看配置').click()
  await waitFor('the file', async () => await exists('textarea.config-editor'))
  assert.equal(await text('#config-view-title'), 'Codex CLI 配置文件')
  assert.equal(await text('.modal-panel--wide .modal-subtitle'), configPath)
  const editorValue = () => driver.executeScript('return document.querySelector("textarea.config-editor").value')
  assert.equal(await editorValue(), original)
  const saveButton = () => $x(`//div[${cls('modal-actions')}]/button[normalize-space()='保存' or normalize-space()='保存中...']`)
  assert.equal(await (await saveButton()).isEnabled(), false)
  const count = () => text('.config-backup-panel__head span')
  const before = backupFiles().length

  // Edit and save: the file on disk takes the text, and the save made a backup first.
  const editor = await $('textarea.config-editor')
  // Typed at the end of the text (WebDriver puts the caret there); typed newlines do not arrive.
  await editor.sendKeys('# edited in the window')
  await waitFor('the save button', async () => await (await saveButton()).isEnabled())
  await (await saveButton()).click()
  await line('.modal-panel--wide', 'message', '配置已保存。')
  const edited = readFileSync(configPath, 'utf8')
  assert.equal(edited, `${original}# edited in the window`)
  assert.equal(await editorValue(), edited)
  assert.equal(await (await saveButton()).isEnabled(), false)
  assert.equal(backupFiles().length, before + 1)
  assert.equal(await count(), `${before + 1} 个`)

  // Back up: config.toml and auth.json.
  await sleep(1100) // backups are named by the second
  await $x(`//button[normalize-space()='备份当前']`).click()
  await line('.modal-panel--wide', 'message', '已创建当前配置备份。')
  assert.equal(backupFiles().length, before + 3)
  assert.equal(await count(), `${before + 3} 个`)
  const entries = () => driver.executeScript(`return [...document.querySelectorAll('.config-backup-item')].map((e) => ({
    label: e.querySelector('strong').textContent.trim(), detail: e.querySelector('small').textContent.trim() }))`)
  const listed = await entries()
  assert.ok(listed.some((e) => e.label === '认证文件'))
  for (const e of listed) assert.match(e.detail, /^\d\d\/\d\d \d\d:\d\d · \d+(\.\d)? (B|KB)$/)

  await showTheme('light')
  await shot('environment-06-config-light')
  await showTheme('dark')
  await shot('environment-07-config-dark')

  // Restore the auth.json backup after the file changed: the file comes back, and the editor
  // shows config.toml again, so that a save writes config.toml and never auth.json.
  writeFileSync(authPath, '{"changed": true}\n')
  const authEntry = await $x(`(//div[${cls('config-backup-item')}][.//strong[normalize-space()='认证文件']])[1]//button[${cls('config-backup-restore')}]`)
  await authEntry.click()
  await line('.modal-panel--wide', 'message', '已恢复所选备份。')
  assert.equal(readFileSync(authPath, 'utf8'), originalAuth)
  assert.equal(await text('.modal-panel--wide .modal-subtitle'), configPath)
  assert.equal(await editorValue(), edited)
  const editor2 = await $('textarea.config-editor')
  await editor2.sendKeys(' # after the restore')
  await (await saveButton()).click()
  await line('.modal-panel--wide', 'message', '配置已保存。')
  assert.equal(readFileSync(configPath, 'utf8'), `${edited} # after the restore`)
  assert.equal(readFileSync(authPath, 'utf8'), originalAuth, 'auth.json keeps its own text')

  // Restore the oldest main configuration backup: config.toml goes back to its first text.
  const mainRestore = await $x(`(//div[${cls('config-backup-item')}][.//strong[normalize-space()='主配置']])[last()]//button[${cls('config-backup-restore')}]`)
  await mainRestore.click()
  await line('.modal-panel--wide', 'message', '已恢复所选备份。')
  assert.equal(readFileSync(configPath, 'utf8'), original)
  assert.equal(await editorValue(), original)

  // Two clicks delete a backup.
  const files = backupFiles()
  const firstDelete = () => $(`.config-backup-item .config-backup-delete`)
  await (await firstDelete()).click()
  await waitFor('the armed entry', async () => (await text('.config-backup-delete--confirm')) === '确认')
  assert.equal(await (await firstDelete()).getAttribute('aria-label'), '确认删除备份')
  assert.deepEqual(backupFiles(), files, 'the first click deletes nothing')
  await showTheme('light')
  await shot('environment-08-config-armed-light')
  await showTheme('dark')
  await (await firstDelete()).click()
  await line('.modal-panel--wide', 'message', '已删除备份版本。')
  assert.equal(backupFiles().length, files.length - 1)
  assert.equal(await count(), `${files.length - 1} 个`)

  await $('.modal-panel--wide .modal-close-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.config-view-layout')))
})
