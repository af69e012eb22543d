// The API key dialog: the account's keys and groups, and a tool configured with one of its keys.
// `checkEnvironment` runs after a tool was configured, so the card shows the new state.
import { computed, reactive } from 'vue'
import {
  configureAiTool,
  createApiToken,
  deleteApiToken,
  getApiTokenKey,
  listApiTokens,
  listTokenGroups,
  updateApiTokenGroup,
  updateApiTokenName,
  type TokenGroup,
  type TokenSummary,
  type ToolName,
} from '@/bridge/commands'
import { copyText } from '@/composables/clipboard'
import { useLoader } from '@/composables/loader'
import { errorText } from '@/lib/errors'
import { useAuthSession } from '@/stores/authSession'
import { isFullKey, maskKey, normalizeGroupId, preferredGroup, targetNameOf } from './apiKeys'

const SESSION_GONE_TEXT = '当前登录状态已失效。'
const DEFAULT_GROUP_REFUSED_TEXT = '默认分组不可用于一键配置，请先选择 plus/team 或其他可用分组。'

export function useApiKeyDialog(checkEnvironment: () => Promise<void>) {
  const session = useAuthSession()
  const signedIn = () => session.auth.value !== null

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

  return {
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
  }
}
