import { describe, expect, it } from 'vitest'
import { buildEnvironmentRows, rowView, type EnvironmentStatusLike, type ToolStatusLike } from './environmentRows'

const tool = (installed: boolean, extra: Partial<ToolStatusLike> = {}): ToolStatusLike => ({
  ok: installed,
  installed,
  configured: installed,
  command_paths: installed ? ['/usr/bin/x'] : [],
  message: installed ? '已安装：1.0.0' : '未安装',
  ...extra,
})

const status = (over: Partial<EnvironmentStatusLike> = {}): EnvironmentStatusLike => ({
  node: tool(true),
  claude: tool(false),
  codex: tool(true),
  codex_app: { ok: false, installed: false, configured: false, command_paths: [], message: '未安装 Codex App' },
  ...over,
})

const byName = (s: EnvironmentStatusLike | null, name: string) => buildEnvironmentRows(s).find((r) => r.name === name)!

describe('environment rows', () => {
  it('keeps the four rows in their order, with each tool and installer', () => {
    const rows = buildEnvironmentRows(status())
    expect(rows.map((r) => [r.name, r.tool, r.installTool, r.installable])).toEqual([
      ['Claude Code CLI', 'claude', 'claude', true],
      ['Codex CLI', 'codex', 'codex', true],
      ['Codex App', 'codex_app', null, false],
      ['Node.js 18+', null, 'node', true],
    ])
    expect(rows.map((r) => r.item?.message)).toEqual(['未安装', '已安装：1.0.0', '未安装 Codex App', '已安装：1.0.0'])
  })

  // [case, status, row name, checking, installing, expected parts of the view]
  it.each<[string, EnvironmentStatusLike | null, string, boolean, string | null, Record<string, unknown>]>([
    ['before the first scan', null, 'Claude Code CLI', true, null,
      { pill: 'checking', pillText: '检查中', message: '正在检查本机状态...', showActions: false, install: null }],
    ['no scan and not checking (a failed first scan)', null, 'Claude Code CLI', false, null,
      { pill: 'pending', pillText: '待处理', showActions: true, install: { text: '安装 CLI', disabled: false }, configure: false }],
    ['a later scan keeps the last result and its actions', status(), 'Codex CLI', true, null,
      { pill: 'ok', pillText: '可用', messageOk: true, showActions: true, configure: true, viewConfig: true, install: null }],
    ['a missing CLI offers an installation', status(), 'Claude Code CLI', false, null,
      { pill: 'pending', messageOk: false, install: { text: '安装 CLI', disabled: false }, configure: false, viewConfig: false }],
    ['missing Node.js', status({ node: tool(false, { message: '未安装 Node.js 18+' }) }), 'Node.js 18+', false, null,
      { install: { text: '安装 Node.js', disabled: false }, message: '未安装 Node.js 18+' }],
    ['the row being installed', status(), 'Claude Code CLI', false, 'claude',
      { install: { text: '安装中...', disabled: true } }],
    ['another row while one installs', status({ node: tool(false) }), 'Node.js 18+', false, 'claude',
      { install: { text: '安装 Node.js', disabled: true } }],
    ['installed Node.js never configures', status(), 'Node.js 18+', false, null,
      { configure: false, viewConfig: false, install: null }],
    ['Codex App not found offers the download only', status(), 'Codex App', false, null,
      { install: null, configure: false, viewConfig: false, externalLink: { label: '下载', url: 'https://developers.openai.com/codex/app', visibleWhenMissing: true } }],
    ['Codex App found but not configured', status({ codex_app: { ok: false, installed: true, configured: false, command_paths: [], message: '已安装，尚未写入本地凭据' } }), 'Codex App', false, null,
      { pill: 'pending', externalLink: null, configure: true, viewConfig: false, install: null }],
    ['Codex App configured but not found', status({ codex_app: { ok: false, installed: false, configured: true, command_paths: [], message: '已配置，未检测到 Codex App 安装位置' } }), 'Codex App', false, null,
      { configure: false, viewConfig: false, externalLink: { label: '下载', url: 'https://developers.openai.com/codex/app', visibleWhenMissing: true } }],
    ['Codex App found and configured', status({ codex_app: { ok: true, installed: true, configured: true, command_paths: ['a', 'b'], message: '已安装并已配置' } }), 'Codex App', false, null,
      { pill: 'ok', configure: true, viewConfig: true, externalLink: null }],
    ['a tool found at three places shows two', status({ codex: tool(true, { command_paths: ['/a', '/b', '/c'] }) }), 'Codex CLI', false, null,
      { paths: ['/a', '/b'] }],
  ])('%s', (_case, s, name, checking, installing, expected) => {
    expect(rowView(byName(s, name), checking, installing)).toMatchObject(expected)
  })
})
