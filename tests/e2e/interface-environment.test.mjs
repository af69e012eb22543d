// The environment card and its two dialogs in the real program, against the loopback gateway and
// the fake tool programs: the program runs with a search path that holds only chosen fakes
// (tests/fakes/fake.cpp under the tools' names, QV_FAKE_PROGRAM) and a temporary home, so every
// file the tools write is checked on disk here.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key, Origin } from 'selenium-webdriver'
import {
  startSession, startToolsDriver, waitFor, sleep, openedUrls, signInAsAlice, setWindowSize, pageReaders, showTheme, withFakeGateway,
} from './lib.mjs'
import { apiKeyRecord } from './fake-gateway-environment.mjs'

const root = mkdtempSync(join(tmpdir(), 'qv-env-e2e-'))
const bin = join(root, 'bin')
const home = join(root, 'home')
const scripts = join(root, 'scripts')
const callLog = join(root, 'calls.log')

let gateway = null
let ownDriver = null
let driver = null

const { skip } = withFakeGateway({
  session: () => driver,
  started,
  cleanUp: async () => {
    await ownDriver?.stop()
    rmSync(root, { recursive: true, force: true })
  },
})

async function started(g) {
  gateway = g
  mkdirSync(scripts, { recursive: true })
  // A machine with Node.js and the Codex CLI, without Claude Code and the Codex app.
  // The fake npm "installs" Claude Code by putting the fake claude on the search path, after a
  // moment, so that the busy state can be seen (the script format: tests/fakes/fake.cpp).
  writeFileSync(join(scripts, 'npm'), [
    'when i -g @anthropic-ai/claude-code@latest',
    'sleep 1500',
    `place ${join(bin, 'claude')}`,
    '',
  ].join('\n'))
  ownDriver = await startToolsDriver({ bin, home, extraEnv: { QV_FAKE_LOG: callLog, QV_FAKE_SCRIPTS: scripts } })
  driver = await startSession({ driverUrl: ownDriver.url })
}

// ---- page helpers ----

const { $, exists, text, hash, shot } = pageReaders(() => driver)
const $x = (xpath) => driver.findElement(By.xpath(xpath))
const existsX = async (xpath) => (await driver.findElements(By.xpath(xpath))).length > 0
const cls = (name) => `contains(concat(' ', normalize-space(@class), ' '), ' ${name} ')`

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
  return { error: t(p?.querySelector('.inline-error')), message: t(p?.querySelector('.inline-success')),
    warning: t(p?.querySelector('.inline-warning')) }`, panel)

// Waits until the dialog's success line (or error line) reads `expected`; a timeout names both.
async function line(panel, kind, expected, timeoutMs = 15000) {
  await waitFor(`"${expected}"`, async () => {
    const now = await dialogTexts(panel)
    if (now[kind] === expected) return true
    throw new Error(`error line "${now.error}", success line "${now.message}", warning "${now.warning}"`)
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

  await showTheme(driver, 'light')
  await shot('environment-01-card-light')
  await showTheme(driver, 'dark')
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
  const selects = () => driver.executeScript(
    'return [...document.querySelectorAll(".token-group-control select")].map((s) => [s.value, [...s.options].map((o) => o.text.trim())])')
  // At rest a selector holds only its chosen group, with the whole text as its tooltip.
  assert.deepEqual(await selects(), [['plus/team', ['plus/team · 团队 · 0.8']], ['', ['默认']]])
  assert.equal(await $('.token-group-control select').getAttribute('title'), 'plus/team · 团队 · 0.8')
  // The selector in use lists the groups, sorted by their names ("VIP" before "团队"), after the
  // default group.
  await driver.executeScript('document.querySelector(".token-group-control select").focus()')
  assert.deepEqual((await selects())[0], ['plus/team', ['默认', 'vip · VIP · 1.5', 'plus/team · 团队 · 0.8']])
  await driver.executeScript('document.activeElement.blur()')

  await showTheme(driver, 'light')
  await shot('environment-03-keys-light')
  await showTheme(driver, 'dark')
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
  await driver.executeScript('arguments[0].focus()', select)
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
  await line('.api-key-dialog', 'warning', '再次点击确认删除「monitor-claude」。')
  assert.ok(await existsX(`//div[${cls('token-option--pending-delete')}][.//*[normalize-space()='monitor-claude']]`))
  assert.equal(await tokenButton('monitor-claude', '.token-delete-button').getAttribute('aria-label'), '确认删除')
  await showTheme(driver, 'light')
  await shot('environment-05-keys-armed-light')
  await showTheme(driver, 'dark')
  await tokenButton('renamed-key', '.token-delete-button').click()
  await line('.api-key-dialog', 'warning', '再次点击确认删除「renamed-key」。')
  await tokenButton('monitor-claude', '.token-delete-button').click()
  await line('.api-key-dialog', 'warning', '再次点击确认删除「monitor-claude」。')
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

  await showTheme(driver, 'light')
  await shot('environment-06-config-light')
  await showTheme(driver, 'dark')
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
  await showTheme(driver, 'light')
  await shot('environment-08-config-armed-light')
  await showTheme(driver, 'dark')
  await (await firstDelete()).click()
  await line('.modal-panel--wide', 'message', '已删除备份版本。')
  assert.equal(backupFiles().length, files.length - 1)
  assert.equal(await count(), `${files.length - 1} 个`)

  await $('.modal-panel--wide .modal-close-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.config-view-layout')))
})

// ---- long lists, small windows, keyboard ----

const windowSize = (width, height) => setWindowSize(driver, width, height)

// Where a dialog's panel stands in the window, and whether its parts can be scrolled to.
const panelFit = (css) => driver.executeScript(`
  const panel = document.querySelector(arguments[0])
  const r = panel.getBoundingClientRect()
  return { top: r.top, bottom: r.bottom, height: r.height, windowHeight: innerHeight,
    bodyScrolls: document.body.scrollHeight > innerHeight && getComputedStyle(document.body).overflow !== 'hidden' }`, css)

const keyRows = (n, groups) => Array.from({ length: n }, (_, i) =>
  apiKeyRecord(i + 1, { name: `团队共享密钥-${String(i + 1).padStart(2, '0')}`, group: groups[i % groups.length] }))

// The focused element: which dialog it is in (or the text of the button outside one).
const focusIn = () => driver.executeScript(`
  const e = document.activeElement
  const dialog = e?.closest('[role="dialog"]')
  return dialog ? (dialog.querySelector('h2')?.textContent.trim() ?? 'dialog') : 'outside: ' + (e?.textContent.trim() ?? '')`)

// Contrast of the focus ring (composited over the dialog's surface) against that surface.
const ringContrast = (css, surface) => driver.executeScript(`
  const [r, g, b, a = 1] = getComputedStyle(document.querySelector(arguments[0])).outlineColor.match(/[\\d.]+/g).map(Number)
  const bg = arguments[1]
  const mix = [r, g, b].map((c, i) => c * a + bg[i] * (1 - a))
  const lum = (c) => { const l = c.map((v) => { v /= 255; return v <= .04045 ? v / 12.92 : ((v + .055) / 1.055) ** 2.4 }); return .2126 * l[0] + .7152 * l[1] + .0722 * l[2] }
  const [hi, lo] = [lum(mix), lum(bg)].sort((x, y) => y - x)
  return (hi + .05) / (lo + .05)`, css, surface)

test('with 12 keys at 980×760 the key dialog fits, scrolls inside and keeps the keyboard', { skip }, async (t) => {
  const saved = { keys: gateway.state.apiKeys, groups: gateway.state.keyGroups }
  t.after(async () => {
    gateway.state.apiKeys = saved.keys
    gateway.state.keyGroups = saved.groups
    await windowSize(1120, 860)
  })
  gateway.state.keyGroups = { ...saved.groups, 'enterprise/east-china': { desc: '企业专属超长名称分组（华东）', ratio: 1.25 } }
  gateway.state.apiKeys = keyRows(12, ['plus/team', 'vip', 'default', 'enterprise/east-china'])
  await windowSize(980, 760)
  const opener = await rowButton('Codex CLI', '一键配置')
  await opener.click()
  await waitFor('the keys', async () => (await tokenNames()).length >= 8)

  // A long group name is cut with an ellipsis in its selector; the whole text is its tooltip.
  const long = await driver.executeScript(`
    const row = [...document.querySelectorAll('.token-option')].find((r) => r.querySelector('.token-name').textContent.trim() === '团队共享密钥-04')
    const face = row.querySelector('.token-group-select__text')
    return { text: face.textContent.trim(), cut: face.scrollWidth > face.clientWidth,
      ellipsis: getComputedStyle(face).textOverflow, title: row.querySelector('select').title }`)
  const full = 'enterprise/east-china · 企业专属超长名称分组（华东） · 1.25'
  assert.deepEqual(long, { text: full, cut: true, ellipsis: 'ellipsis', title: full })

  // The panel stands inside the window with a margin; the page behind does not scroll.
  const fit = await panelFit('.api-key-dialog')
  assert.ok(fit.top >= 24 && fit.bottom <= fit.windowHeight - 24, `panel inside the window: ${JSON.stringify(fit)}`)
  assert.equal(fit.bodyScrolls, false)
  // The list scrolls inside the panel: its last key and "新建密钥" can be reached and clicked.
  const list = await driver.executeScript(`
    const list = document.querySelector('.token-picker')
    return { scrolls: list.scrollHeight > list.clientHeight, overflow: getComputedStyle(list).overflowY,
      sideways: list.scrollWidth > list.clientWidth }`)
  assert.deepEqual(list, { scrolls: true, overflow: 'auto', sideways: false })
  const create = await driver.executeScript(`
    const b = document.querySelector('.token-create-button').getBoundingClientRect()
    return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.closest('.token-create-button') !== null`)
  assert.equal(create, true, '新建密钥 is in view and not covered')
  for (const theme of ['light', 'dark']) {
    await showTheme(driver, theme)
    await shot(`environment-10-keys-12-980x760-${theme}`)
  }
  await driver.executeScript('document.querySelector(".token-picker").scrollTop = 1e6')
  await waitFor('the last key', async () => (await tokenNames()).includes('团队共享密钥-12'))
  const last = await driver.executeScript(`
    const rows = [...document.querySelectorAll('.token-option')]
    const row = rows.find((r) => r.querySelector('.token-name').textContent.trim() === '团队共享密钥-12')
    const b = row.querySelector('.token-configure-button').getBoundingClientRect()
    return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.closest('.token-configure-button') !== null`)
  assert.equal(last, true, 'the last key\'s button can be clicked')
  await shot('environment-11-keys-12-980x760-scrolled-dark')

  // Keyboard: focus went into the dialog; Tab and Shift+Tab stay in it.
  assert.equal(await focusIn(), '选择 API 密钥')
  for (let i = 0; i < 12; i += 1) {
    await driver.actions().sendKeys(Key.TAB).perform()
    assert.equal(await focusIn(), '选择 API 密钥', `after ${i + 1} Tab`)
  }
  for (let i = 0; i < 4; i += 1) {
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform()
    assert.equal(await focusIn(), '选择 API 密钥', `after ${i + 1} Shift+Tab`)
  }
  // A focused field shows a ring that stands out from the dialog in both themes (3:1 at least).
  await driver.executeScript('document.querySelector(".token-group-control select").focus()')
  const surfaces = { light: [255, 255, 255], dark: [18, 25, 34] }
  for (const theme of ['dark', 'light']) {
    await showTheme(driver, theme)
    const contrast = await ringContrast('.token-group-control select', surfaces[theme])
    assert.ok(contrast >= 3, `focus ring contrast ${contrast.toFixed(2)} in the ${theme} theme`)
    await shot(`environment-12-keys-focused-select-${theme}`)
  }

  // Closing gives the focus back to the button that opened the dialog.
  await $('.api-key-dialog .modal-close-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.api-key-dialog')))
  await waitFor('the focus back on 一键配置', async () => (await focusIn()) === 'outside: 一键配置')
  assert.equal(await driver.executeScript('return document.activeElement === arguments[0]', opener), true)
})

test('the delete confirmation moves no row, and the second click at the same place deletes', { skip }, async (t) => {
  const saved = gateway.state.apiKeys
  t.after(() => {
    gateway.state.apiKeys = saved
  })
  gateway.state.apiKeys = keyRows(4, ['plus/team', 'vip'])
  await rowButton('Codex CLI', '一键配置').click()
  await waitFor('the keys', async () => (await tokenNames()).length === 4)
  const button = () => driver.executeScript(`
    const row = [...document.querySelectorAll('.token-option')].find((r) => r.querySelector('.token-name').textContent.trim() === arguments[0])
    const b = row.querySelector('.token-delete-button').getBoundingClientRect()
    return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2), top: b.top }`, '团队共享密钥-02')
  const first = await button()
  await showTheme(driver, 'light')
  await shot('environment-13-delete-before-first-click-light')
  await driver.actions().move({ x: first.x, y: first.y, origin: Origin.VIEWPORT }).click().perform()
  await waitFor('the armed key', () => exists('.token-option--pending-delete'))
  // The armed button has not moved; the confirmation is a warning, not a success line.
  assert.deepEqual(await button(), first)
  await line('.api-key-dialog', 'warning', '再次点击确认删除「团队共享密钥-02」。')
  assert.deepEqual(await dialogTexts('.api-key-dialog'), { error: '', message: '', warning: '再次点击确认删除「团队共享密钥-02」。' })
  assert.equal(await $('.api-key-dialog .inline-warning').getAttribute('role'), 'alert')
  assert.deepEqual(await button(), first)
  await shot('environment-14-delete-after-first-click-light')
  await showTheme(driver, 'dark')
  await shot('environment-15-delete-after-first-click-dark')
  assert.ok(gateway.state.apiKeys.some((k) => k.name === '团队共享密钥-02'), 'the first click deletes nothing')
  // The second click, at the very same point.
  await driver.actions().move({ x: first.x, y: first.y, origin: Origin.VIEWPORT }).click().perform()
  await line('.api-key-dialog', 'message', 'API 密钥已删除。')
  await driver.actions().move({ x: 1, y: 1, origin: Origin.VIEWPORT }).perform()
  assert.equal(gateway.state.apiKeys.some((k) => k.name === '团队共享密钥-02'), false)
  assert.deepEqual(await tokenNames(), ['团队共享密钥-01', '团队共享密钥-03', '团队共享密钥-04'])
  await $('.api-key-dialog .modal-close-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.api-key-dialog')))
})

test('200 keys: a keyboard delete or Escape in the name editor keeps the focus on the row, in view', { skip }, async (t) => {
  const saved = gateway.state.apiKeys
  t.after(async () => {
    gateway.state.apiKeys = saved
    gateway.override('DELETE /api/token/200', null)
    await windowSize(1120, 860)
  })
  gateway.state.apiKeys = keyRows(200, ['plus/team', 'vip'])
  // The fake gateway deletes keys up to id 60 only; the last key is deleted here.
  gateway.override('DELETE /api/token/200', () => {
    gateway.state.apiKeys = gateway.state.apiKeys.filter((k) => k.id !== 200)
    return [200, { success: true, message: '' }]
  })
  await windowSize(980, 760)
  await rowButton('Codex CLI', '一键配置').click()
  await waitFor('the keys', async () => (await tokenNames()).length > 0)
  // The focused element: its row's key name, its label, whether it shows in the list's visible
  // part, and whether the ring shows.
  const focused = () => driver.executeScript(`
    const e = document.activeElement
    const list = document.querySelector('.token-picker').getBoundingClientRect()
    const box = e.getBoundingClientRect()
    const style = getComputedStyle(e)
    return { row: e.closest('.token-option')?.querySelector('.token-name')?.textContent.trim() ?? null,
      label: e.getAttribute('aria-label'), panel: e.matches('.modal-panel'),
      inView: box.top >= list.top && box.bottom <= list.bottom,
      ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 }`)
  // Brings a key's row into view (the list renders only what is in view) and focuses one of its
  // controls, as Tab would.
  const focusRow = (name, css) => waitFor(`${name} in view`, () => driver.executeScript(`
    const list = document.querySelector('.token-picker')
    const rows = [...list.querySelectorAll('.token-option')]
    const row = rows.find((r) => r.querySelector('.token-name')?.textContent.trim() === arguments[0])
    if (!row) {
      const number = (text) => Number(text.split('-')[1])
      const shown = rows.map((r) => number(r.querySelector('.token-name')?.textContent ?? '-0'))
      list.scrollTop += number(arguments[0]) > Math.max(...shown) ? 400 : -400
      return false
    }
    row.scrollIntoView({ block: 'center' })
    row.querySelector(arguments[1]).focus()
    return true`, name, css))
  const press = (key) => driver.actions().sendKeys(key).perform()

  // Delete from the keyboard: Enter arms, Enter again deletes. The focus goes to the delete
  // button of the key that took the deleted one's place.
  await focusRow('团队共享密钥-40', '.token-delete-button')
  await press(Key.ENTER)
  await line('.api-key-dialog', 'warning', '再次点击确认删除「团队共享密钥-40」。')
  assert.deepEqual(await focused(), { row: '团队共享密钥-40', label: '确认删除', panel: false, inView: true, ring: true })
  await press(Key.ENTER)
  await line('.api-key-dialog', 'message', 'API 密钥已删除。')
  assert.equal(gateway.state.apiKeys.some((k) => k.name === '团队共享密钥-40'), false)
  const afterDelete = await waitFor('the focus on the next row', async () => {
    const f = await focused()
    return f.row === '团队共享密钥-41' ? f : null
  })
  assert.deepEqual(afterDelete, { row: '团队共享密钥-41', label: '删除', panel: false, inView: true, ring: true })
  for (const theme of ['light', 'dark']) {
    await showTheme(driver, theme)
    await shot(`environment-18-keys-200-after-keyboard-delete-980x760-${theme}`)
  }
  // The last key deleted: the focus goes to the one above it.
  await focusRow('团队共享密钥-200', '.token-delete-button')
  await press(Key.ENTER)
  await line('.api-key-dialog', 'warning', '再次点击确认删除「团队共享密钥-200」。')
  await press(Key.ENTER)
  await line('.api-key-dialog', 'message', 'API 密钥已删除。')
  assert.deepEqual(await waitFor('the focus on the row above', async () => {
    const f = await focused()
    return f.row === '团队共享密钥-199' ? f : null
  }), { row: '团队共享密钥-199', label: '删除', panel: false, inView: true, ring: true })

  // Escape in the name editor: the focus goes back to the row's pencil.
  await windowSize(1120, 860)
  await focusRow('团队共享密钥-50', 'button[aria-label="修改密钥名称"]')
  await press(Key.ENTER)
  await waitFor('the name editor', async () =>
    (await driver.executeScript('return document.activeElement.getAttribute("aria-label")')) === '密钥名称')
  await press(Key.ESCAPE)
  assert.deepEqual(await waitFor('the focus on the pencil', async () => {
    const f = await focused()
    return f.label === '修改密钥名称' ? f : null
  }), { row: '团队共享密钥-50', label: '修改密钥名称', panel: false, inView: true, ring: true })
  // Saved with Enter: the same, once the new name is in.
  await press(Key.ENTER)
  await waitFor('the name editor', async () =>
    (await driver.executeScript('return document.activeElement.getAttribute("aria-label")')) === '密钥名称')
  // The editor opens with the name selected: type after it.
  await press(Key.END)
  await press('-新')
  await press(Key.ENTER)
  await line('.api-key-dialog', 'message', 'API 密钥名称已更新。')
  assert.deepEqual(await waitFor('the focus on the pencil', async () => {
    const f = await focused()
    return f.label === '修改密钥名称' && !f.panel ? f : null
  }), { row: '团队共享密钥-50-新', label: '修改密钥名称', panel: false, inView: true, ring: true })
  for (const theme of ['light', 'dark']) {
    await showTheme(driver, theme)
    await shot(`environment-19-keys-200-after-rename-1120x860-${theme}`)
  }
  await $('.api-key-dialog .modal-close-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.api-key-dialog')))
})

test('10,000 keys in 2,000 groups: the dialog renders what is in view and stays usable', { skip }, async (t) => {
  const saved = { keys: gateway.state.apiKeys, groups: gateway.state.keyGroups }
  t.after(() => {
    gateway.state.apiKeys = saved.keys
    gateway.state.keyGroups = saved.groups
    gateway.override('GET /api/token/10000', null)
  })
  // The fake gateway answers single keys up to id 60 only; the last key is read after its change.
  gateway.override('GET /api/token/10000', () => {
    const k = gateway.state.apiKeys.find((key) => key.id === 10000)
    return [200, { success: true, message: '', data: { ...k, key: `${k.key.slice(0, 4)}****${k.key.slice(-4)}` } }]
  })
  const names = Array.from({ length: 2000 }, (_, i) => `group-${String(i).padStart(4, '0')}`)
  gateway.state.keyGroups = Object.fromEntries(names.map((n, i) => [n, { desc: `分组 ${i}`, ratio: 1 + (i % 5) / 10 }]))
  // Lean records (the members the list reads): the program refuses answers of more than 200,000
  // JSON values, which 10,000 full records would pass.
  gateway.state.apiKeys = Array.from({ length: 10000 }, (_, i) => {
    const { id, name, key, group, status } = apiKeyRecord(i + 1, { name: `key-${String(i + 1).padStart(5, '0')}`, group: names[i % 2000] })
    return { id, name, key, group, status }
  })
  await rowButton('Codex CLI', '一键配置').click()
  await waitFor('the keys', async () => (await tokenNames()).length > 0, 30000)
  const counts = () => driver.executeScript(`return { rows: document.querySelectorAll('.token-option').length,
    options: document.querySelectorAll('.api-key-dialog option').length }`)
  const shown = await counts()
  assert.ok(shown.rows > 5 && shown.rows < 40, `rows rendered: ${shown.rows}`)
  assert.equal(shown.options, shown.rows, 'one option per selector at rest')
  await shot('environment-16-keys-10000-dark')

  // Scrolled to the end: the last key is there, and still only a screenful is rendered.
  await driver.executeScript('document.querySelector(".token-picker").scrollTop = 1e9')
  await waitFor('the last key', async () => (await tokenNames()).includes('key-10000'))
  assert.ok((await counts()).rows < 40)
  // The selector in use lists every group; choosing one changes the key's group.
  const select = await tokenButton('key-10000', '.token-group-control select')
  await driver.executeScript('arguments[0].focus()', select)
  assert.equal((await select.findElements(By.css('option'))).length, 2001)
  await select.findElement(By.css('option[value="group-0007"]')).click()
  await line('.api-key-dialog', 'message', '「key-10000」分组已更新。')
  assert.equal(gateway.state.apiKeys.find((k) => k.id === 10000).group, 'group-0007')
  await driver.executeScript('document.activeElement.blur()')
  assert.ok((await counts()).options < 40)
  await shot('environment-17-keys-10000-end-dark')
  await $('.api-key-dialog .modal-close-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.api-key-dialog')))
})

test('unsaved configuration edits are not dropped without asking', { skip }, async (t) => {
  t.after(() => windowSize(1120, 860))
  await windowSize(980, 760)
  const configPath = homeFile('.codex', 'config.toml')
  const onDisk = readFileSync(configPath, 'utf8')
  await rowButton('Codex CLI', '查看配置').click()
  await waitFor('the file', async () => await exists('textarea.config-editor'))
  const fit = await panelFit('.modal-panel--wide')
  assert.ok(fit.top >= 24 && fit.bottom <= fit.windowHeight - 24, `panel inside the window: ${JSON.stringify(fit)}`)
  assert.equal(await focusIn(), 'Codex CLI 配置文件')

  // Without edits the close button closes at once.
  await $('.modal-panel--wide .modal-close-button').click()
  await waitFor('the dialog to close', async () => !(await exists('.config-view-layout')))
  await rowButton('Codex CLI', '查看配置').click()
  await waitFor('the file', async () => await exists('textarea.config-editor'))

  const question = () => driver.executeScript(`
    const d = [...document.querySelectorAll('[role="dialog"]')].find((p) => p.querySelector('h2')?.textContent.trim() === '放弃未保存的修改？')
    return d ? [...d.querySelectorAll('h2, p, button')].map((e) => e.textContent.trim()).join(' | ') : null`)
  const answer = async (label) => {
    await $x(`//*[@role='dialog'][.//h2[normalize-space()='放弃未保存的修改？']]//button[normalize-space()='${label}']`).click()
    await waitFor('the question to go', async () => (await question()) === null)
  }
  await $('textarea.config-editor').sendKeys('# typed, not saved')
  // The close button asks; "继续编辑" keeps the dialog and the text, with the keyboard back in it.
  await $('.modal-panel--wide .modal-close-button').click()
  await waitFor('the question', async () => (await question()) !== null)
  assert.equal(await question(), '放弃未保存的修改？ | 配置文件的修改还没有保存，关闭后这些修改会丢失。 | 继续编辑 | 放弃修改')
  assert.equal(await focusIn(), '放弃未保存的修改？')
  await shot('environment-18-config-discard-question-dark')
  await answer('继续编辑')
  assert.ok(await exists('.config-view-layout'))
  assert.equal(await driver.executeScript('return document.querySelector("textarea.config-editor").value'), `${onDisk}# typed, not saved`)
  await waitFor('the focus back in the dialog', async () => (await focusIn()) === 'Codex CLI 配置文件')

  // A click on the backdrop asks as well; "放弃修改" closes and leaves the file as it was.
  await driver.actions().move({ x: 5, y: 5, origin: Origin.VIEWPORT }).click().perform()
  await waitFor('the question', async () => (await question()) !== null)
  await answer('放弃修改')
  await waitFor('the dialog to close', async () => !(await exists('.config-view-layout')))
  assert.equal(readFileSync(configPath, 'utf8'), onDisk)
  await waitFor('the focus back on 查看配置', async () => (await focusIn()) === 'outside: 查看配置')
})
