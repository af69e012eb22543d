import { beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'

const commands = vi.hoisted(() => ({
  environmentStatus: vi.fn(),
  installAiTool: vi.fn(),
  listApiTokens: vi.fn(),
  listTokenGroups: vi.fn(),
  createApiToken: vi.fn(),
  updateApiTokenName: vi.fn(),
  updateApiTokenGroup: vi.fn(),
  deleteApiToken: vi.fn(),
  getApiTokenKey: vi.fn(),
  configureAiTool: vi.fn(),
  viewToolConfig: vi.fn(),
  updateToolConfig: vi.fn(),
  listToolConfigBackups: vi.fn(),
  createToolConfigBackup: vi.fn(),
  restoreToolConfigBackup: vi.fn(),
  deleteToolConfigBackup: vi.fn(),
}))
const shell = vi.hoisted(() => ({ openUrl: vi.fn(), copyText: vi.fn() }))
const auth = vi.hoisted(() => ({ value: null as unknown }))

vi.mock('@/bridge/commands', () => commands)
vi.mock('@/bridge', () => ({ openUrl: shell.openUrl }))
vi.mock('@/composables/clipboard', () => ({ copyText: shell.copyText }))
vi.mock('@/stores/authSession', () => ({
  useAuthSession: () => ({ auth: { get value() { return auth.value } } }),
}))

import { useEnvironmentCard } from './useEnvironmentCard'

const SESSION = { apiBaseUrl: 'https://g.example', token: 't', userId: 7, user: null }
const CONFIG = { path: '/home/u/.codex/config.toml', content: 'model = "a"\n' }
const AUTH = { path: '/home/u/.codex/auth.json', content: '{"OPENAI_API_KEY":"sk-1"}' }
const backup = (id: string, label: string) => ({ id, label, path: `/b/${id}`, original_path: '', created_at: 1, size: 10 })
const token = (id: string, extra: Record<string, unknown> = {}) => ({
  id, name: `key-${id}`, key: 'sk-ab**********yz', key_masked: 'sk-a...4xyz', group: 'plus/team', ...extra,
})

function card() {
  const scope = effectScope()
  const state = scope.run(() => useEnvironmentCard())!
  return state
}

// A promise that the test settles by hand.
function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

beforeEach(() => {
  for (const fn of [...Object.values(commands), ...Object.values(shell)]) fn.mockReset()
  auth.value = SESSION
  commands.environmentStatus.mockResolvedValue({})
})

describe('environment scan and installation', () => {
  it('runs one scan at a time and keeps the last result when a scan fails', async () => {
    const first = deferred<unknown>()
    commands.environmentStatus.mockReturnValueOnce(first.promise)
    const c = card()
    const a = c.checkEnvironment()
    const b = c.checkEnvironment()
    expect(commands.environmentStatus).toHaveBeenCalledTimes(1)
    expect(c.isChecking.value).toBe(true)
    const status = { node: { ok: true, installed: true, configured: true, command_paths: [], message: '已安装' } }
    first.resolve(status)
    await Promise.all([a, b])
    expect(c.status.value).toEqual(status)

    commands.environmentStatus.mockRejectedValueOnce('')
    await c.checkEnvironment()
    expect(c.environmentError.value).toBe('运行环境检查失败。')
    expect(c.status.value).toEqual(status)
  })

  it('shows an installer failure without a new scan, and scans after a success', async () => {
    const c = card()
    commands.installAiTool.mockRejectedValueOnce('未检测到 npm。请先安装 Node.js，再安装 CLI 工具。')
    await c.installTool('claude')
    expect(c.install.error).toBe('未检测到 npm。请先安装 Node.js，再安装 CLI 工具。')
    expect(commands.environmentStatus).not.toHaveBeenCalled()

    const scan = deferred<unknown>()
    commands.installAiTool.mockResolvedValueOnce(undefined)
    commands.environmentStatus.mockReturnValueOnce(scan.promise)
    const run = c.installTool('node')
    expect(c.install.error).toBe('')
    await vi.waitFor(() => expect(commands.environmentStatus).toHaveBeenCalled())
    expect(c.install.tool).toBe('node') // still busy until the scan has ended
    scan.resolve({})
    await run
    expect(c.install.tool).toBeNull()
  })
})

describe('API key dialog', () => {
  async function opened(tokens = [token('1'), token('2', { group: 'default' })]) {
    commands.listApiTokens.mockResolvedValue({ endpoint: '/api/token/', tokens })
    commands.listTokenGroups.mockResolvedValue({ endpoint: '', groups: [{ id: 'plus/team', name: 'plus/team', description: null, ratio: null }] })
    const c = card()
    await c.openApiKeyDialog('claude')
    return c
  }

  it('opens only with a session', async () => {
    auth.value = null
    const c = card()
    await c.openApiKeyDialog('claude')
    expect(c.keys.isOpen).toBe(false)
    expect(commands.listApiTokens).not.toHaveBeenCalled()
  })

  // The two-click delete, step by step: [action, key, mark after, deleting, message].
  it('deletes a key on the second click of the same key only', async () => {
    const c = await opened()
    c.keys.message = 'API 密钥已复制。'
    commands.deleteApiToken.mockRejectedValueOnce('删除 API 密钥失败：HTTP 500').mockResolvedValue(undefined)
    const steps: [string, string | null, string][] = []
    const click = async (id: string) => {
      await c.deleteToken(c.keys.tokens.find((t) => t.id === id)!)
      steps.push([id, c.keys.pendingDeleteTokenId, c.keys.error || c.keys.message])
    }
    await click('1')
    await click('2')
    await click('2') // fails: stays marked
    await click('2')
    expect(steps).toEqual([
      ['1', '1', ''],
      ['2', '2', ''],
      ['2', '2', '删除 API 密钥失败：HTTP 500'],
      ['2', null, 'API 密钥已删除。'],
    ])
    expect(c.keys.tokens.map((t) => t.id)).toEqual(['1'])
    expect(commands.deleteApiToken).toHaveBeenCalledTimes(2)
  })

  it('refuses a key of the default group and configures with the full key read once', async () => {
    const c = await opened()
    await c.configureWithToken(c.keys.tokens[1])
    expect(c.keys.error).toBe('默认分组不可用于一键配置，请先选择 plus/team 或其他可用分组。')
    expect(commands.configureAiTool).not.toHaveBeenCalled()

    commands.getApiTokenKey.mockResolvedValue('sk-abcdefghijklmnop')
    shell.copyText.mockResolvedValue(true)
    await c.copyToken(c.keys.tokens[0])
    expect(shell.copyText).toHaveBeenCalledWith('sk-abcdefghijklmnop')
    expect(c.keys.tokens[0].key_masked).toBe('sk-a...mnop')

    commands.configureAiTool.mockResolvedValue({ path: '/h/.claude/settings.json', backup_path: null, message: 'Claude Code 配置完成。' })
    await c.configureWithToken(c.keys.tokens[0])
    expect(commands.getApiTokenKey).toHaveBeenCalledTimes(1)
    expect(commands.configureAiTool).toHaveBeenCalledWith('claude', 'sk-abcdefghijklmnop', 'https://g.example')
    expect(c.keys.message).toBe('Claude Code 配置完成。 写入：/h/.claude/settings.json')
    expect(c.keys.isOpen).toBe(false)
  })

  it('reports a refused clipboard as a failed copy', async () => {
    const c = await opened([token('1', { key: 'sk-abcdefghijklmnop' })])
    shell.copyText.mockResolvedValue(false)
    await c.copyToken(c.keys.tokens[0])
    expect(c.keys.error).toBe('复制 API 密钥失败。')
    expect(c.keys.message).toBe('')
  })

  it('shows a group or name change at once and undoes it when the gateway refuses', async () => {
    const c = await opened()
    const change = deferred<unknown>()
    commands.updateApiTokenGroup.mockReturnValueOnce(change.promise)
    const run = c.updateTokenGroup(c.keys.tokens[1], 'plus/team')
    expect(c.keys.tokens[1].group).toBe('plus/team')
    expect(c.keysBusy.value).toBe(true)
    change.reject('')
    await run
    expect(c.keys.tokens[1].group).toBe('default')
    expect(c.keys.error).toBe('更新 API 密钥分组失败。')

    await c.renameToken(c.keys.tokens[0], '   ')
    await c.renameToken(c.keys.tokens[0], ' key-1 ')
    expect(commands.updateApiTokenName).not.toHaveBeenCalled()
  })

  it('creates the new key in the preferred group, first in the list', async () => {
    const c = await opened()
    commands.createApiToken.mockResolvedValue(token('9', { name: 'monitor-claude', key: 'sk-new-full-key' }))
    await c.createToken()
    expect(commands.createApiToken).toHaveBeenCalledWith('monitor-claude', 'plus/team')
    expect(c.keys.tokens.map((t) => t.id)).toEqual(['9', '1', '2'])
    expect(c.keys.message).toBe('API 密钥已新建，已默认选择「plus/team」。')
  })
})

describe('configuration file dialog', () => {
  async function opened(backups = [backup('codex-2.bak', '主配置'), backup('codex-auth-1.bak', '认证文件')]) {
    commands.viewToolConfig.mockResolvedValue(CONFIG)
    commands.listToolConfigBackups.mockResolvedValue(backups)
    const c = card()
    await c.openConfigView('codex')
    return c
  }

  it('shows the missing-file text and takes neither result when the file cannot be read', async () => {
    commands.viewToolConfig.mockRejectedValue('还没有配置文件，请先点击「一键配置」生成。')
    commands.listToolConfigBackups.mockResolvedValue([backup('codex-1.bak', '主配置')])
    const c = card()
    await c.openConfigView('codex')
    expect(c.config).toMatchObject({ isOpen: true, view: null, backups: [], isLoading: false, isLoadingBackups: false })
    expect(c.config.error).toBe('还没有配置文件，请先点击「一键配置」生成。')
  })

  it('enables saving only while the text differs from the file', async () => {
    const c = await opened()
    expect(c.configDirty.value).toBe(false)
    c.setConfigDraft('model = "b"\n')
    expect(c.configDirty.value).toBe(true)
    c.setConfigDraft(CONFIG.content)
    expect(c.configDirty.value).toBe(false)
  })

  // Closing (backdrop or close button) with typed edits asks first: [draft, answer, open after, asked].
  it.each<[string, string, 'discard' | 'keep' | null, boolean, boolean]>([
    ['unchanged text closes at once', CONFIG.content, null, false, false],
    ['edits are kept when the user goes on editing', 'model = "b"\n', 'keep', true, false],
    ['edits are dropped when the user says so', 'model = "b"\n', 'discard', false, false],
  ])('closing: %s', async (_case, draft, answer, openAfter, askingAfter) => {
    const c = await opened()
    c.setConfigDraft(draft)
    c.closeConfigView()
    expect(c.config.isOpen).toBe(answer === null ? false : true)
    expect(c.config.isConfirmingDiscard).toBe(answer !== null)
    if (answer === 'keep') c.keepConfigEdits()
    if (answer === 'discard') c.discardConfigEdits()
    expect(c.config.isOpen).toBe(openAfter)
    expect(c.config.isConfirmingDiscard).toBe(askingAfter)
    expect(c.config.draft).toBe(draft)
  })

  it('does not ask while busy, and a reopening starts without the question', async () => {
    const c = await opened()
    c.setConfigDraft('model = "b"\n')
    c.config.isSaving = true
    c.closeConfigView()
    expect(c.config.isConfirmingDiscard).toBe(false)
    c.config.isSaving = false
    c.closeConfigView()
    expect(c.config.isConfirmingDiscard).toBe(true)
    await c.openConfigView('codex')
    expect(c.config.isConfirmingDiscard).toBe(false)
  })

  // The mended fault: restoring a backup of auth.json must not leave auth.json's text in the
  // editor, where the next save would write it over config.toml.
  it("after restoring a backup of another file shows the tool's own file again", async () => {
    const c = await opened()
    commands.restoreToolConfigBackup.mockResolvedValue(AUTH)
    commands.viewToolConfig.mockResolvedValue({ ...CONFIG, content: 'model = "c"\n' })
    await c.restoreConfigBackup(c.config.backups[1])
    expect(c.config.view).toEqual({ ...CONFIG, content: 'model = "c"\n' })
    expect(c.config.draft).toBe('model = "c"\n')
    expect(c.config.message).toBe('已恢复所选备份。')
    expect(commands.environmentStatus).toHaveBeenCalled()

    c.setConfigDraft('model = "d"\n')
    commands.updateToolConfig.mockImplementation(async (_tool: string, content: string) => ({ path: CONFIG.path, content }))
    await c.saveConfig()
    expect(commands.updateToolConfig).toHaveBeenCalledWith('codex', 'model = "d"\n')
    expect(c.config.message).toBe('配置已保存。')
  })

  it('takes a restored main file as it comes back', async () => {
    const c = await opened()
    commands.restoreToolConfigBackup.mockResolvedValue({ ...CONFIG, content: 'old\n' })
    commands.viewToolConfig.mockClear()
    await c.restoreConfigBackup(c.config.backups[0])
    expect(c.config.draft).toBe('old\n')
    expect(commands.viewToolConfig).not.toHaveBeenCalled()
  })

  it('leaves no editor when the own file is gone after such a restore', async () => {
    const c = await opened()
    commands.restoreToolConfigBackup.mockResolvedValue(AUTH)
    commands.viewToolConfig.mockRejectedValue('还没有配置文件，请先点击「一键配置」生成。')
    await c.restoreConfigBackup(c.config.backups[1])
    expect(c.config.view).toBeNull()
    await c.saveConfig()
    expect(commands.updateToolConfig).not.toHaveBeenCalled()
  })

  // [click on, armed after, text] — arming moves, the second click deletes, a failure keeps it armed.
  it('deletes a backup on the second click of the same entry', async () => {
    const c = await opened()
    commands.deleteToolConfigBackup.mockRejectedValueOnce('').mockResolvedValue([backup('codex-auth-1.bak', '认证文件')])
    const steps: [string, string | null, string][] = []
    for (const at of [0, 1, 0, 0, 0]) {
      const entry = c.config.backups[at] ?? c.config.backups[0]
      const id = entry.id
      await c.deleteConfigBackup(entry)
      steps.push([id, c.config.pendingDeleteBackupId, c.config.error || c.config.message])
    }
    expect(steps).toEqual([
      ['codex-2.bak', 'codex-2.bak', ''],
      ['codex-auth-1.bak', 'codex-auth-1.bak', ''],
      ['codex-2.bak', 'codex-2.bak', ''],
      ['codex-2.bak', 'codex-2.bak', '删除备份失败。'],
      ['codex-2.bak', null, '已删除备份版本。'],
    ])
    expect(c.config.backups.map((b) => b.id)).toEqual(['codex-auth-1.bak'])
  })

  it('cannot be closed while a backup runs, and keeps the armed entry across reopening', async () => {
    const c = await opened()
    await c.deleteConfigBackup(c.config.backups[0])
    const made = deferred<unknown>()
    commands.createToolConfigBackup.mockReturnValueOnce(made.promise)
    const run = c.createConfigBackup()
    c.closeConfigView()
    expect(c.config.isOpen).toBe(true)
    made.resolve([])
    await run
    expect(c.config.message).toBe('已创建当前配置备份。')
    c.closeConfigView()
    expect(c.config.isOpen).toBe(false)
    await c.openConfigView('codex')
    expect(c.config.pendingDeleteBackupId).toBe('codex-2.bak')
  })
})
