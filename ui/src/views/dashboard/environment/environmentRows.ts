// The four lines of the environment card and what each one offers, from the last scan.

export type ToolId = 'claude' | 'codex' | 'codex_app'
export type InstallTool = 'claude' | 'codex' | 'node'

/** One tool as the environment scan reports it. */
export interface ToolStatusLike {
  ok: boolean
  installed: boolean
  configured: boolean
  command_paths: string[]
  message: string
}

export interface EnvironmentStatusLike {
  node: ToolStatusLike
  claude: ToolStatusLike
  codex: ToolStatusLike
  codex_app: ToolStatusLike
}

export interface ExternalLink {
  label: string
  url: string
  visibleWhenMissing: boolean
}

export interface EnvironmentRow {
  name: string
  description: string
  item: ToolStatusLike | null
  tool: ToolId | null
  installTool: InstallTool | null
  installable: boolean
  externalLink?: ExternalLink
}

// The Codex desktop app is not installed through npm; its row links to the download page instead.
export const CODEX_APP_DOWNLOAD_URL = 'https://developers.openai.com/codex/app'

export function buildEnvironmentRows(status: EnvironmentStatusLike | null): EnvironmentRow[] {
  return [
    {
      name: 'Claude Code CLI',
      description: '写入 Claude Code 的模型、Base URL 和 API Key 环境配置。',
      item: status?.claude ?? null,
      tool: 'claude',
      installTool: 'claude',
      installable: true,
    },
    {
      name: 'Codex CLI',
      description: '写入 Codex CLI 的 provider、模型和认证文件。',
      item: status?.codex ?? null,
      tool: 'codex',
      installTool: 'codex',
      installable: true,
    },
    {
      name: 'Codex App',
      description: '写入 Codex App 使用的本地 Codex 配置与认证文件。',
      item: status?.codex_app ?? null,
      tool: 'codex_app',
      installTool: null,
      installable: false,
      externalLink: { label: '下载', url: CODEX_APP_DOWNLOAD_URL, visibleWhenMissing: true },
    },
    {
      name: 'Node.js 18+',
      description: '安装 CLI 工具所需的本机运行环境。',
      item: status?.node ?? null,
      tool: null,
      installTool: 'node',
      installable: true,
    },
  ]
}

/** What one row shows and offers, given the card's checking and installing state. */
export interface RowView {
  pill: 'checking' | 'ok' | 'pending'
  pillText: string
  message: string
  messageOk: boolean
  paths: string[]
  showActions: boolean
  install: { text: string; disabled: boolean } | null
  externalLink: ExternalLink | null
  configure: boolean
  viewConfig: boolean
}

export function rowView(row: EnvironmentRow, isChecking: boolean, installingTool: string | null): RowView {
  const item = row.item
  const ok = item?.ok === true
  const installed = item?.installed === true
  const pill = isChecking && !item ? 'checking' : ok ? 'ok' : 'pending'
  // Before the first scan has answered, a row offers nothing.
  const showActions = !isChecking || item !== null
  const canInstall = showActions && row.installTool !== null && row.installable !== false && !installed
  const link = showActions ? row.externalLink : undefined
  return {
    pill,
    pillText: pill === 'checking' ? '检查中' : pill === 'ok' ? '可用' : '待处理',
    message: item ? item.message : '正在检查本机状态...',
    messageOk: ok,
    paths: (item?.command_paths ?? []).slice(0, 2),
    showActions,
    install: canInstall
      ? {
          text:
            installingTool === row.installTool ? '安装中...' : row.installTool === 'node' ? '安装 Node.js' : '安装 CLI',
          disabled: installingTool !== null,
        }
      : null,
    externalLink: link && (!link.visibleWhenMissing || !installed) ? link : null,
    configure: showActions && row.tool !== null && installed,
    viewConfig: showActions && row.tool !== null && installed && item?.configured === true,
  }
}
