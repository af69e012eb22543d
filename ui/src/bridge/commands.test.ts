import { beforeEach, describe, expect, it, vi } from 'vitest'

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(async (_cmd: string, _args?: Record<string, unknown>): Promise<unknown> => null),
  protectText: vi.fn(async (text: string) => text),
  unprotectText: vi.fn(async (text: string) => text),
}))
vi.mock('./index', () => bridge)

import * as commands from './commands'
import { useAuthSession } from '@/stores/authSession'

const SESSION = { apiBaseUrl: 'https://gw.example', token: 'tok-1', userId: 7 }
const user = { id: 7, username: 'alice' } as never

function signIn(): void {
  useAuthSession().auth.value = { ...SESSION, user }
}

beforeEach(() => {
  bridge.invoke.mockClear()
  useAuthSession().auth.value = null
})

// Every command with the call that the interface makes and what must reach the native side,
// in the key order the native table decodes.
const withSession: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['recentUsageSummary', () => commands.recentUsageSummary(), 'recent_usage_summary', {}],
  ['performanceHealthSummary', () => commands.performanceHealthSummary(), 'performance_health_summary', {}],
  ['listApiTokens', () => commands.listApiTokens(), 'list_api_tokens', {}],
  ['listTokenGroups', () => commands.listTokenGroups(), 'list_token_groups', {}],
  ['createApiToken', () => commands.createApiToken('cli', 'vip'), 'create_api_token', { name: 'cli', group: 'vip' }],
  ['createApiToken without group', () => commands.createApiToken('cli'), 'create_api_token', { name: 'cli', group: null }],
  ['updateApiTokenName', () => commands.updateApiTokenName('3', 'n'), 'update_api_token_name', { tokenId: '3', name: 'n' }],
  ['updateApiTokenGroup', () => commands.updateApiTokenGroup('3', 'g'), 'update_api_token_group', { tokenId: '3', group: 'g' }],
  ['deleteApiToken', () => commands.deleteApiToken('3'), 'delete_api_token', { tokenId: '3' }],
  ['getApiTokenKey', () => commands.getApiTokenKey('3'), 'get_api_token_key', { tokenId: '3' }],
  ['walletSummary', () => commands.walletSummary(), 'wallet_summary', {}],
  ['walletTopupInfo', () => commands.walletTopupInfo(), 'wallet_topup_info', {}],
  ['walletAmountQuote', () => commands.walletAmountQuote(12.5), 'wallet_amount_quote', { amount: 12.5 }],
  ['walletCreatePayment', () => commands.walletCreatePayment(10, 'wxpay'), 'wallet_create_payment', { amount: 10, paymentMethod: 'wxpay' }],
  [
    'walletCreateSubscriptionPayment',
    () => commands.walletCreateSubscriptionPayment(2, 'epay', 'wxpay'),
    'wallet_create_subscription_payment',
    { planId: 2, paymentProvider: 'epay', paymentMethod: 'wxpay' },
  ],
  ['walletSubscriptionPlans', () => commands.walletSubscriptionPlans(), 'wallet_subscription_plans', {}],
  ['walletRedeemCode', () => commands.walletRedeemCode('ABC'), 'wallet_redeem_code', { code: 'ABC' }],
  ['walletBillingHistory', () => commands.walletBillingHistory(true, 2, 20), 'wallet_billing_history', { isAdmin: true, page: 2, pageSize: 20 }],
  ['walletBillingHistory defaults', () => commands.walletBillingHistory(false), 'wallet_billing_history', { isAdmin: false }],
  ['walletAffiliateCode', () => commands.walletAffiliateCode(), 'wallet_affiliate_code', {}],
]

const withoutSession: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['appVersion', () => commands.appVersion(), 'app_version', {}],
  ['toggleBalanceHud', () => commands.toggleBalanceHud(true), 'toggle_balance_hud', { enabled: true }],
  ['listMonitorSites', () => commands.listMonitorSites(), 'list_monitor_sites', {}],
  ['loginWithAccount', () => commands.loginWithAccount('https://g', 'a', 'p'), 'login_with_account', { apiBaseUrl: 'https://g', account: 'a', password: 'p' }],
  ['validateAuthToken', () => commands.validateAuthToken({ apiBaseUrl: 'https://g', token: 't', userId: 3 }), 'validate_auth_token', { apiBaseUrl: 'https://g', token: 't', userId: 3 }],
  ['systemSupportInfo with an address', () => commands.systemSupportInfo('https://other'), 'system_support_info', { apiBaseUrl: 'https://other' }],
  ['environmentStatus', () => commands.environmentStatus(), 'environment_status', {}],
  ['installAiTool', () => commands.installAiTool('node'), 'install_ai_tool', { tool: 'node' }],
  ['configureAiTool with an address', () => commands.configureAiTool('codex', 'sk-1', 'https://g'), 'configure_ai_tool', { tool: 'codex', apiBaseUrl: 'https://g', apiKey: 'sk-1' }],
  ['viewToolConfig', () => commands.viewToolConfig('claude'), 'view_tool_config', { tool: 'claude' }],
  ['updateToolConfig', () => commands.updateToolConfig('codex', 'x = 1'), 'update_tool_config', { tool: 'codex', content: 'x = 1' }],
  ['listToolConfigBackups', () => commands.listToolConfigBackups('codex_app'), 'list_tool_config_backups', { tool: 'codex_app' }],
  ['createToolConfigBackup', () => commands.createToolConfigBackup('claude'), 'create_tool_config_backup', { tool: 'claude' }],
  ['restoreToolConfigBackup', () => commands.restoreToolConfigBackup('claude', 'settings-1.bak'), 'restore_tool_config_backup', { tool: 'claude', backupId: 'settings-1.bak' }],
  ['deleteToolConfigBackup', () => commands.deleteToolConfigBackup('codex', 'config-1.bak'), 'delete_tool_config_backup', { tool: 'codex', backupId: 'config-1.bak' }],
]

describe('typed commands', () => {
  it.each(withSession)('%s sends the session triple first, then its own keys', async (_name, call, cmd, own) => {
    signIn()
    await call()
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
    const [sentCmd, sentArgs] = bridge.invoke.mock.calls[0]
    expect(sentCmd).toBe(cmd)
    expect(sentArgs).toEqual({ ...SESSION, ...own })
    expect(Object.keys(sentArgs ?? {})).toEqual(['apiBaseUrl', 'token', 'userId', ...Object.keys(own)])
  })

  it.each(withSession)('%s refuses without a session and calls nothing', async (_name, call) => {
    await expect(call()).rejects.toBe(commands.NOT_SIGNED_IN)
    expect(bridge.invoke).not.toHaveBeenCalled()
  })

  it.each(withoutSession)('%s sends exactly its own keys', async (_name, call, cmd, own) => {
    await call()
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
    const [sentCmd, sentArgs] = bridge.invoke.mock.calls[0]
    expect(sentCmd).toBe(cmd)
    expect(sentArgs ?? {}).toEqual(own)
  })

  it('takes the session at call time, so a later sign-in is used', async () => {
    signIn()
    await commands.listApiTokens()
    useAuthSession().auth.value = { apiBaseUrl: 'https://b', token: 'tok-2', userId: 9, user }
    await commands.listApiTokens()
    expect(bridge.invoke.mock.calls[1][1]).toEqual({ apiBaseUrl: 'https://b', token: 'tok-2', userId: 9 })
  })

  it('support info and tool configuration default to the signed-in address', async () => {
    signIn()
    await commands.systemSupportInfo()
    await commands.configureAiTool('claude', 'sk-2')
    expect(bridge.invoke.mock.calls[0]).toEqual(['system_support_info', { apiBaseUrl: SESSION.apiBaseUrl }])
    expect(bridge.invoke.mock.calls[1]).toEqual(['configure_ai_tool', { tool: 'claude', apiBaseUrl: SESSION.apiBaseUrl, apiKey: 'sk-2' }])
  })

  it('passes the native failure text through unchanged', async () => {
    signIn()
    bridge.invoke.mockRejectedValueOnce('API 密钥读取失败：HTTP 500')
    await expect(commands.listApiTokens()).rejects.toBe('API 密钥读取失败：HTTP 500')
  })
})
