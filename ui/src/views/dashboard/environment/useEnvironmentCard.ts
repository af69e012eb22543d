// State and actions of the environment card and of its two dialogs (API keys, configuration
// file). The dashboard creates one per mount, runs checkEnvironment() in its mount and refresh,
// and hands the object to <EnvironmentCard :card="...">.
//   const environment = useEnvironmentCard()
//   await environment.checkEnvironment()
import { computed, reactive } from 'vue'
import {
  configureAiTool,
  createApiToken,
  createToolConfigBackup,
  deleteApiToken,
  deleteToolConfigBackup,
  environmentStatus,
  getApiTokenKey,
  installAiTool,
  listApiTokens,
  listToolConfigBackups,
  listTokenGroups,
  restoreToolConfigBackup,
  updateApiTokenGroup,
  updateApiTokenName,
  updateToolConfig,
  viewToolConfig,
  type ConfigBackupEntry,
  type EnvironmentStatus,
  type InstallTarget,
  type TokenGroup,
  type TokenSummary,
  type ToolConfigView,
  type ToolName,
} from '@/bridge/commands'
import { openUrl } from '@/bridge'
import { copyText } from '@/composables/clipboard'
import { useLoader } from '@/composables/loader'
import { errorText } from '@/lib/errors'
import { useAuthSession } from '@/stores/authSession'
import { isFullKey, maskKey, normalizeGroupId, preferredGroup, targetNameOf } from './apiKeys'
import { isDraftDirty } from './configFiles'
import { buildEnvironmentRows } from './environmentRows'

export const MISSING_CONFIG_TEXT = '还没有配置文件，请先点击「一键配置」生成。'
const SESSION_GONE_TEXT = '当前登录状态已失效。'
const DEFAULT_GROUP_REFUSED_TEXT = '默认分组不可用于一键配置，请先选择 plus/team 或其他可用分组。'

export function useEnvironmentCard() {
  const session = useAuthSession()
  const signedIn = () => session.auth.value !== null

  // ---- the environment scan and installations ----

  const scan = useLoader<EnvironmentStatus | null>(environmentStatus, { fallback: '运行环境检查失败。', initial: null })
  const install = reactive({ error: '', tool: null as InstallTarget | null })
  const rows = computed(() => buildEnvironmentRows(scan.data.value))

  async function checkEnvironment(): Promise<void> {
    await scan.load()
  }

  async function installTool(tool: InstallTarget): Promise<void> {
    if (install.tool !== null) return
    install.error = ''
    install.tool = tool
    try {
      await installAiTool(tool)
      await checkEnvironment()
    } catch (failure) {
      install.error = errorText(failure, '安装失败。')
    } finally {
      install.tool = null
    }
  }

  async function openExternal(url: string): Promise<void> {
    install.error = ''
    try {
      await openUrl(url)
    } catch (failure) {
      install.error = errorText(failure, '打开下载页面失败。')
    }
  }

  // ---- the API key dialog ----

  const keys = reactive({
    tool: null as ToolName | null,
    isOpen: false,
    tokens: [] as TokenSummary[],
    groups: [] as TokenGroup[],
    isCreatingToken: false,
    isConfiguring: false,
    readingKeyId: null as string | null,
    deletingTokenId: null as string | null,
    updatingTokenGroupId: null as string | null,
    updatingTokenNameId: null as string | null,
    pendingDeleteTokenId: null as string | null,
    error: '',
    message: '',
  })
  const tokenLoader = useLoader(async () => (await listApiTokens()).tokens, {
    fallback: 'API 密钥读取失败。',
    initial: [] as TokenSummary[],
    needsSession: true,
  })
  const groupLoader = useLoader(async () => (await listTokenGroups()).groups, {
    fallback: '分组读取失败。',
    initial: [] as TokenGroup[],
    needsSession: true,
    keepErrorOnStart: true,
  })
  const keysBusy = computed(
    () =>
      tokenLoader.loading.value ||
      keys.isCreatingToken ||
      keys.isConfiguring ||
      keys.readingKeyId !== null ||
      keys.deletingTokenId !== null ||
      keys.updatingTokenGroupId !== null ||
      keys.updatingTokenNameId !== null,
  )

  async function loadTokens(): Promise<void> {
    keys.error = ''
    if (await tokenLoader.load()) keys.tokens = [...tokenLoader.data.value]
    else if (tokenLoader.error.value) keys.error = tokenLoader.error.value
  }

  async function loadGroups(): Promise<void> {
    if (await groupLoader.load()) keys.groups = [...groupLoader.data.value]
    else if (groupLoader.error.value) keys.error = groupLoader.error.value
  }

  async function openApiKeyDialog(tool: ToolName): Promise<void> {
    if (!signedIn()) return
    keys.tool = tool
    keys.isOpen = true
    keys.tokens = []
    keys.groups = []
    keys.error = ''
    keys.message = ''
    await Promise.allSettled([loadTokens(), loadGroups()])
  }

  function closeApiKeyDialog(): void {
    if (!keysBusy.value) keys.isOpen = false
  }

  function replaceToken(id: string, next: TokenSummary): void {
    const at = keys.tokens.findIndex((t) => t.id === id)
    if (at >= 0) keys.tokens.splice(at, 1, next)
  }

  function patchToken(id: string, patch: Partial<TokenSummary>): void {
    const current = keys.tokens.find((t) => t.id === id)
    if (current) replaceToken(id, { ...current, ...patch })
  }

  // The full key: as listed when it is one, else read once from the gateway and kept in the list.
  async function resolveFullKey(token: TokenSummary): Promise<string> {
    if (!signedIn()) throw SESSION_GONE_TEXT
    const listed = keys.tokens.find((t) => t.id === token.id) ?? token
    if (isFullKey(listed.key)) return listed.key
    keys.readingKeyId = token.id
    try {
      const key = await getApiTokenKey(token.id)
      patchToken(token.id, { key, key_masked: maskKey(key) })
      return key
    } finally {
      keys.readingKeyId = null
    }
  }

  async function copyToken(token: TokenSummary): Promise<void> {
    keys.error = ''
    keys.message = ''
    try {
      const key = await resolveFullKey(token)
      if (!(await copyText(key))) throw null
      keys.message = 'API 密钥已复制。'
    } catch (failure) {
      keys.error = errorText(failure, '复制 API 密钥失败。')
    }
  }

  async function createToken(): Promise<void> {
    const tool = keys.tool
    if (!signedIn() || !tool) return
    keys.error = ''
    keys.message = ''
    keys.isCreatingToken = true
    const group = preferredGroup(keys.groups)
    try {
      const created = await createApiToken(`monitor-${tool}`, group)
      keys.tokens = [created, ...keys.tokens.filter((t) => t.id !== created.id)]
      keys.pendingDeleteTokenId = null
      keys.message = group
        ? `API 密钥已新建，已默认选择「${group}」。`
        : 'API 密钥已新建，请先选择可用分组后再配置。'
    } catch (failure) {
      keys.error = errorText(failure, '新建 API 密钥失败。')
    } finally {
      keys.isCreatingToken = false
    }
  }

  async function updateTokenGroup(token: TokenSummary, group: string): Promise<void> {
    if (!signedIn()) return
    const old = token.group
    if (group === (old ?? '')) return
    keys.error = ''
    keys.message = ''
    keys.updatingTokenGroupId = token.id
    patchToken(token.id, { group })
    try {
      const updated = await updateApiTokenGroup(token.id, group)
      replaceToken(token.id, { ...updated, group: updated.group ?? group })
      keys.message = `「${updated.name}」分组已更新。`
    } catch (failure) {
      patchToken(token.id, { group: old })
      keys.error = errorText(failure, '更新 API 密钥分组失败。')
    } finally {
      keys.updatingTokenGroupId = null
    }
  }

  async function renameToken(token: TokenSummary, name: string): Promise<void> {
    if (!signedIn()) return
    const trimmed = name.trim()
    const old = token.name
    if (trimmed === '' || trimmed === old) return
    keys.error = ''
    keys.message = ''
    keys.updatingTokenNameId = token.id
    patchToken(token.id, { name: trimmed })
    try {
      replaceToken(token.id, await updateApiTokenName(token.id, trimmed))
      keys.message = 'API 密钥名称已更新。'
    } catch (failure) {
      patchToken(token.id, { name: old })
      keys.error = errorText(failure, '更新 API 密钥名称失败。')
    } finally {
      keys.updatingTokenNameId = null
    }
  }

  // Two clicks on the same key: the first marks it, the second deletes it. While a key is marked
  // the dialog shows its own warning in place of the lines cleared here.
  async function deleteToken(token: TokenSummary): Promise<void> {
    if (!signedIn()) return
    if (keys.pendingDeleteTokenId !== token.id) {
      keys.pendingDeleteTokenId = token.id
      keys.error = ''
      keys.message = ''
      return
    }
    keys.error = ''
    keys.message = ''
    keys.deletingTokenId = token.id
    try {
      await deleteApiToken(token.id)
      keys.tokens = keys.tokens.filter((t) => t.id !== token.id)
      keys.pendingDeleteTokenId = null
      keys.message = 'API 密钥已删除。'
    } catch (failure) {
      keys.error = errorText(failure, '删除 API 密钥失败。')
    } finally {
      keys.deletingTokenId = null
    }
  }

  async function configureWithToken(token: TokenSummary): Promise<void> {
    const tool = keys.tool
    const auth = session.auth.value
    if (!auth || !tool) return
    if (normalizeGroupId(token.group) === '') {
      keys.error = DEFAULT_GROUP_REFUSED_TEXT
      return
    }
    keys.pendingDeleteTokenId = null
    keys.error = ''
    keys.message = ''
    keys.isConfiguring = true
    try {
      const key = await resolveFullKey(token)
      const result = await configureAiTool(tool, key, auth.apiBaseUrl)
      keys.message = `${result.message} 写入：${result.path}`
      await checkEnvironment()
      keys.isOpen = false
    } catch (failure) {
      keys.error = errorText(failure, '一键配置失败。')
    } finally {
      keys.isConfiguring = false
    }
  }

  // ---- the configuration file dialog ----

  const config = reactive({
    tool: null as ToolName | null,
    isOpen: false,
    // Always the tool's own configuration file, never another file a backup was taken of, so
    // that a save can only write the tool's own text back to it.
    view: null as ToolConfigView | null,
    draft: '',
    backups: [] as ConfigBackupEntry[],
    error: '',
    message: '',
    isLoading: false,
    isLoadingBackups: false,
    isSaving: false,
    isCreatingBackup: false,
    restoringBackupId: null as string | null,
    deletingBackupId: null as string | null,
    pendingDeleteBackupId: null as string | null,
    // Closing was asked for with unsaved edits: the dialog asks before dropping them.
    isConfirmingDiscard: false,
  })
  let configOpening = 0
  const configDirty = computed(() => isDraftDirty(config.view, config.draft))
  const configBusy = computed(
    () =>
      config.isLoadingBackups ||
      config.isCreatingBackup ||
      config.restoringBackupId !== null ||
      config.deletingBackupId !== null,
  )

  function showOwnFile(view: ToolConfigView | null): void {
    config.view = view
    config.draft = view?.content ?? ''
  }

  async function openConfigView(tool: ToolName): Promise<void> {
    const opening = ++configOpening
    config.tool = tool
    showOwnFile(null)
    config.backups = []
    config.error = ''
    config.message = ''
    config.isConfirmingDiscard = false
    config.isOpen = true
    config.isLoading = true
    config.isLoadingBackups = true
    try {
      const [view, backups] = await Promise.all([viewToolConfig(tool), listToolConfigBackups(tool)])
      if (opening !== configOpening) return
      showOwnFile(view)
      config.backups = backups
    } catch (failure) {
      if (opening === configOpening) config.error = errorText(failure, MISSING_CONFIG_TEXT)
    } finally {
      if (opening === configOpening) {
        config.isLoading = false
        config.isLoadingBackups = false
      }
    }
  }

  // The backdrop and the close button: typed edits are not dropped without asking.
  function closeConfigView(): void {
    if (config.isSaving || configBusy.value) return
    if (configDirty.value) {
      config.isConfirmingDiscard = true
      return
    }
    config.isOpen = false
  }

  function discardConfigEdits(): void {
    config.isConfirmingDiscard = false
    if (config.isSaving || configBusy.value) return
    config.isOpen = false
  }

  function keepConfigEdits(): void {
    config.isConfirmingDiscard = false
  }

  function setConfigDraft(text: string): void {
    config.draft = text
  }

  async function reloadBackups(): Promise<void> {
    const tool = config.tool
    if (!tool) return
    config.isLoadingBackups = true
    try {
      config.backups = await listToolConfigBackups(tool)
    } catch (failure) {
      config.error = errorText(failure, '读取备份列表失败。')
    } finally {
      config.isLoadingBackups = false
    }
  }

  async function saveConfig(): Promise<void> {
    const tool = config.tool
    if (!tool || !config.view || config.isSaving || config.restoringBackupId !== null) return
    config.error = ''
    config.message = ''
    config.isSaving = true
    try {
      showOwnFile(await updateToolConfig(tool, config.draft))
      await reloadBackups()
      config.message = '配置已保存。'
    } catch (failure) {
      config.error = errorText(failure, '保存配置失败。')
    } finally {
      config.isSaving = false
    }
  }

  async function createConfigBackup(): Promise<void> {
    const tool = config.tool
    if (!tool || config.isCreatingBackup) return
    config.error = ''
    config.message = ''
    config.isCreatingBackup = true
    try {
      await createToolConfigBackup(tool)
      await reloadBackups()
      config.message = '已创建当前配置备份。'
    } catch (failure) {
      config.error = errorText(failure, '创建备份失败。')
    } finally {
      config.isCreatingBackup = false
    }
  }

  async function restoreConfigBackup(entry: ConfigBackupEntry): Promise<void> {
    const tool = config.tool
    if (!tool || config.restoringBackupId !== null || config.deletingBackupId !== null || config.isSaving) return
    config.error = ''
    config.message = ''
    config.restoringBackupId = entry.id
    try {
      const ownPath = config.view?.path ?? null
      const restored = await restoreToolConfigBackup(tool, entry.id)
      if (restored.path === ownPath) {
        showOwnFile(restored)
      } else {
        // The backup was of another file (the Codex authentication file): the editor goes back
        // to the tool's own file rather than holding the other file's text under a save button.
        try {
          showOwnFile(await viewToolConfig(tool))
        } catch (failure) {
          showOwnFile(null)
          config.error = errorText(failure, MISSING_CONFIG_TEXT)
        }
      }
      await reloadBackups()
      await checkEnvironment()
      config.message = '已恢复所选备份。'
    } catch (failure) {
      config.error = errorText(failure, '恢复备份失败。')
    } finally {
      config.restoringBackupId = null
    }
  }

  // Two clicks on the same backup: the first arms it, the second deletes it.
  async function deleteConfigBackup(entry: ConfigBackupEntry): Promise<void> {
    const tool = config.tool
    if (!tool || config.deletingBackupId !== null || config.restoringBackupId !== null || config.isSaving) return
    config.error = ''
    config.message = ''
    if (config.pendingDeleteBackupId !== entry.id) {
      config.pendingDeleteBackupId = entry.id
      return
    }
    config.deletingBackupId = entry.id
    try {
      config.backups = await deleteToolConfigBackup(tool, entry.id)
      config.pendingDeleteBackupId = null
      config.message = '已删除备份版本。'
    } catch (failure) {
      config.error = errorText(failure, '删除备份失败。')
    } finally {
      config.deletingBackupId = null
    }
  }

  return {
    // environment card
    rows,
    status: scan.data,
    isChecking: scan.loading,
    environmentError: scan.error,
    install,
    checkEnvironment,
    installTool,
    openExternal,
    // API key dialog
    keys,
    keysTargetName: computed(() => targetNameOf(keys.tool)),
    isLoadingTokens: tokenLoader.loading,
    isLoadingGroups: groupLoader.loading,
    keysBusy,
    openApiKeyDialog,
    closeApiKeyDialog,
    createToken,
    renameToken,
    updateTokenGroup,
    copyToken,
    deleteToken,
    configureWithToken,
    // configuration file dialog
    config,
    configTargetName: computed(() => targetNameOf(config.tool)),
    configDirty,
    openConfigView,
    closeConfigView,
    discardConfigEdits,
    keepConfigEdits,
    setConfigDraft,
    saveConfig,
    createConfigBackup,
    restoreConfigBackup,
    deleteConfigBackup,
  }
}

export type EnvironmentCardState = ReturnType<typeof useEnvironmentCard>
