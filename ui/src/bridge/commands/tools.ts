// The AI tools on this computer: their environment, their configuration files and the backups.
import { invoke } from '../index'
import { currentApiSession } from './session'

export type ToolName = 'claude' | 'codex' | 'codex_app'
export type InstallTarget = 'node' | 'claude' | 'codex'

export interface ToolStatus {
  ok: boolean
  installed: boolean
  configured: boolean
  command_paths: string[]
  message: string
}

export interface EnvironmentStatus {
  node: ToolStatus
  claude: ToolStatus
  codex: ToolStatus
  codex_app: ToolStatus
}

export interface ConfigureResult {
  path: string
  backup_path: string | null
  message: string
}

export interface ToolConfigView {
  path: string
  content: string
}

export interface ConfigBackupEntry {
  id: string
  label: string
  path: string
  original_path: string
  /** Whole seconds since the Unix epoch. */
  created_at: number
  /** Bytes. */
  size: number
}

export function environmentStatus(): Promise<EnvironmentStatus> {
  return invoke<EnvironmentStatus>('environment_status')
}

export async function installAiTool(tool: InstallTarget): Promise<void> {
  await invoke<null>('install_ai_tool', { tool })
}

/** Writes the tool's configuration for the signed-in gateway address and the given key. */
export function configureAiTool(tool: ToolName, apiKey: string, apiBaseUrl?: string): Promise<ConfigureResult> {
  const base = apiBaseUrl ?? currentApiSession().apiBaseUrl
  return invoke<ConfigureResult>('configure_ai_tool', { tool, apiBaseUrl: base, apiKey })
}

export function viewToolConfig(tool: ToolName): Promise<ToolConfigView> {
  return invoke<ToolConfigView>('view_tool_config', { tool })
}

export function updateToolConfig(tool: ToolName, content: string): Promise<ToolConfigView> {
  return invoke<ToolConfigView>('update_tool_config', { tool, content })
}

export function listToolConfigBackups(tool: ToolName): Promise<ConfigBackupEntry[]> {
  return invoke<ConfigBackupEntry[]>('list_tool_config_backups', { tool })
}

/** Resolves with the backups just made, not the whole list. */
export function createToolConfigBackup(tool: ToolName): Promise<ConfigBackupEntry[]> {
  return invoke<ConfigBackupEntry[]>('create_tool_config_backup', { tool })
}

export function restoreToolConfigBackup(tool: ToolName, backupId: string): Promise<ToolConfigView> {
  return invoke<ToolConfigView>('restore_tool_config_backup', { tool, backupId })
}

/** Resolves with the tool's backup list after the deletion. */
export function deleteToolConfigBackup(tool: ToolName, backupId: string): Promise<ConfigBackupEntry[]> {
  return invoke<ConfigBackupEntry[]>('delete_tool_config_backup', { tool, backupId })
}
