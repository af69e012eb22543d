// The configuration file dialog: the tool's own file, edits that are not dropped without asking,
// and the file's backups. `checkEnvironment` runs after a restore, so the card shows the new state.
import { computed, reactive } from 'vue'
import {
  createToolConfigBackup,
  deleteToolConfigBackup,
  listToolConfigBackups,
  restoreToolConfigBackup,
  updateToolConfig,
  viewToolConfig,
  type ConfigBackupEntry,
  type ToolConfigView,
  type ToolName,
} from '@/bridge/commands'
import { errorText } from '@/lib/errors'
import { targetNameOf } from './apiKeys'
import { isDraftDirty } from './configFiles'

export const MISSING_CONFIG_TEXT = '还没有配置文件，请先点击「一键配置」生成。'

export function useConfigFileDialog(checkEnvironment: () => Promise<void>) {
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
