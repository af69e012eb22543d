// One typed function per native command the interface calls. Gateway commands take the session
// triple (apiBaseUrl, token, userId) from the signed-in session at the moment of the call; the
// argument keys are the ones the native command table decodes. Failures reject with the native
// side's error text as it came (show it through errorText).
import { invoke } from './index'
import { useAuthSession } from '@/stores/authSession'
import type { ApiSession, LoginResult, UserProfile } from '@/types'

export type { ApiSession, LoginResult, UserProfile }

/** The rejection of a gateway command called while nobody is signed in. */
export const NOT_SIGNED_IN = '尚未登录，请先登录。'

/** The session triple of the signed-in account; throws NOT_SIGNED_IN without one. */
export function currentApiSession(): ApiSession {
  const auth = useAuthSession().auth.value
  if (!auth) throw NOT_SIGNED_IN
  return { apiBaseUrl: auth.apiBaseUrl, token: auth.token, userId: auth.userId }
}

async function withSession<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // The triple comes first: the native side decodes it before any other argument.
  return invoke<T>(cmd, { ...currentApiSession(), ...args })
}

// ---- Application ----

export function appVersion(): Promise<string> {
  return invoke<string>('app_version')
}

/** Shows or hides the balance window; resolves with whether it is shown now. */
export function toggleBalanceHud(enabled: boolean): Promise<boolean> {
  return invoke<boolean>('toggle_balance_hud', { enabled })
}

export interface MonitorHistoryPoint {
  checked_at: number
  ok: boolean
  latency_ms: number | null
  status_code: number | null
}

export interface MonitorSite {
  id: string
  name: string
  url: string
  is_up: boolean
  uptime_ratio: number
  last_checked_at: number | null
  last_latency_ms: number | null
  status_code: number | null
  history: MonitorHistoryPoint[]
}

export function listMonitorSites(): Promise<MonitorSite[]> {
  return invoke<MonitorSite[]>('list_monitor_sites')
}

// ---- Sign-in (the session store calls these with an explicit session) ----

export function loginWithAccount(apiBaseUrl: string, account: string, password: string): Promise<LoginResult> {
  return invoke<LoginResult>('login_with_account', { apiBaseUrl, account, password })
}

export function validateAuthToken(session: ApiSession): Promise<UserProfile> {
  return invoke<UserProfile>('validate_auth_token', {
    apiBaseUrl: session.apiBaseUrl,
    token: session.token,
    userId: session.userId,
  })
}

// ---- Usage, performance and support ----

export interface UsagePoint {
  start_timestamp: number
  end_timestamp: number
  quota: number
  amount_usd: number
}

export interface UsageSummary {
  total_quota: number
  total_amount_usd: number
  /** Twelve two-hour windows of the last 24 hours, oldest first. */
  points: UsagePoint[]
}

export interface PerfHealthModel {
  model_name: string
  success_rate: number
  avg_latency_ms: number
  avg_tps: number
}

export interface PerfHealthSummary {
  success_rate: number
  average_latency_ms: number
  throughput_tps: number
  /** At most six, in the gateway's order. */
  top_models: PerfHealthModel[]
}

export interface SupportInfo {
  system_name: string
  logo: string
  docs_link: string
  wechat_group_enabled: boolean
  wechat_group_qrcode_url_light: string
  wechat_group_qrcode_url_dark: string
  qq_group_enabled: boolean
  qq_group_number: string
  qq_group_qrcode_url_light: string
  qq_group_qrcode_url_dark: string
  customer_qq: string
  support_email: string
  about_url: string
}

export function recentUsageSummary(): Promise<UsageSummary> {
  return withSession<UsageSummary>('recent_usage_summary')
}

export function performanceHealthSummary(): Promise<PerfHealthSummary> {
  return withSession<PerfHealthSummary>('performance_health_summary')
}

/** Needs only the gateway address: the signed-in one, else `apiBaseUrl`. */
export function systemSupportInfo(apiBaseUrl?: string): Promise<SupportInfo> {
  const base = apiBaseUrl ?? currentApiSession().apiBaseUrl
  return invoke<SupportInfo>('system_support_info', { apiBaseUrl: base })
}

// ---- API keys ----

export interface TokenSummary {
  id: string
  name: string
  /** As the gateway lists it: often masked (contains "*"), empty when it gives none. */
  key: string
  key_masked: string
  group: string | null
  cross_group_retry: boolean | null
  status: string | null
  quota: number | null
  used: number | null
}

export interface TokenListResult {
  endpoint: string
  tokens: TokenSummary[]
}

export interface TokenGroup {
  id: string
  name: string
  description: string | null
  ratio: string | null
}

export interface TokenGroupsResult {
  endpoint: string
  groups: TokenGroup[]
}

export function listApiTokens(): Promise<TokenListResult> {
  return withSession<TokenListResult>('list_api_tokens')
}

export function listTokenGroups(): Promise<TokenGroupsResult> {
  return withSession<TokenGroupsResult>('list_token_groups')
}

/** `group` absent or empty lets the gateway choose. The result's `key` is the full key. */
export function createApiToken(name: string, group?: string | null): Promise<TokenSummary> {
  return withSession<TokenSummary>('create_api_token', { name, group: group ?? null })
}

export function updateApiTokenName(tokenId: string, name: string): Promise<TokenSummary> {
  return withSession<TokenSummary>('update_api_token_name', { tokenId, name })
}

export function updateApiTokenGroup(tokenId: string, group: string): Promise<TokenSummary> {
  return withSession<TokenSummary>('update_api_token_group', { tokenId, group })
}

export async function deleteApiToken(tokenId: string): Promise<void> {
  await withSession<null>('delete_api_token', { tokenId })
}

/** The key's full text. */
export function getApiTokenKey(tokenId: string): Promise<string> {
  return withSession<string>('get_api_token_key', { tokenId })
}

// ---- Wallet and payments ----

export interface TopupOption {
  quota_usd: number
  pay_amount_cny: number
  discount_percent: number | null
  save_cny: number | null
}

export interface PaymentRecord {
  id: number | null
  user_id: number | null
  amount: number
  money: number
  created_at: number | null
  completed_at: number | null
  status: string | null
  trade_no: string | null
  payment_method: string | null
}

export interface WalletSummary {
  current_balance: number
  total_usage: number
  request_count: number
  affiliate_code: string
  affiliate_count: number
  affiliate_quota: number
  affiliate_history_quota: number
  pending_affiliate_usd: number
  recent_24h_usd: number
  payment_amount_cny: number
  can_redeem: boolean
  plans: TopupOption[]
}

export interface WalletSummaryResult {
  summary: WalletSummary
  billing_history: PaymentRecord[]
}

export interface TopupInfo {
  can_redeem: boolean
  /** Sorted by quota_usd ascending. */
  plans: TopupOption[]
}

export interface AmountQuote {
  amount_cny: number
}

export interface PaymentResult {
  success: boolean
  /** https, http, weixin or alipay address; never empty. */
  url: string
  /** Form fields to post to `url`, or null. */
  params: Record<string, unknown> | null
  message: string
}

export interface SubscriptionPlan {
  id: number
  title: string
  subtitle: string
  price_amount: number
  currency: string
  duration_unit: string
  duration_value: number
  custom_seconds: number
  total_quota_usd: number | null
  quota_reset_period: string
  quota_reset_custom_seconds: number
  allow_balance_pay: boolean
  allow_wallet_overflow: boolean
}

export interface SubscriptionPlansResult {
  plans: SubscriptionPlan[]
}

export interface RedeemResult {
  success: boolean
  added_quota: number
  message: string
}

export interface BillingPage {
  items: PaymentRecord[]
  total: number
  page: number
  page_size: number
  source: 'all' | 'self' | string
}

export function walletSummary(): Promise<WalletSummaryResult> {
  return withSession<WalletSummaryResult>('wallet_summary')
}

export function walletTopupInfo(): Promise<TopupInfo> {
  return withSession<TopupInfo>('wallet_topup_info')
}

export function walletAmountQuote(amount: number): Promise<AmountQuote> {
  return withSession<AmountQuote>('wallet_amount_quote', { amount })
}

export function walletCreatePayment(amount: number, paymentMethod: string): Promise<PaymentResult> {
  return withSession<PaymentResult>('wallet_create_payment', { amount, paymentMethod })
}

export function walletCreateSubscriptionPayment(
  planId: number,
  paymentProvider: string,
  paymentMethod: string,
): Promise<PaymentResult> {
  return withSession<PaymentResult>('wallet_create_subscription_payment', { planId, paymentProvider, paymentMethod })
}

export function walletSubscriptionPlans(): Promise<SubscriptionPlansResult> {
  return withSession<SubscriptionPlansResult>('wallet_subscription_plans')
}

export function walletRedeemCode(code: string): Promise<RedeemResult> {
  return withSession<RedeemResult>('wallet_redeem_code', { code })
}

/** `page` and `pageSize` left out let the native side choose (1 and 10). */
export function walletBillingHistory(isAdmin: boolean, page?: number, pageSize?: number): Promise<BillingPage> {
  const args: Record<string, unknown> = { isAdmin }
  if (page !== undefined) args.page = page
  if (pageSize !== undefined) args.pageSize = pageSize
  return withSession<BillingPage>('wallet_billing_history', args)
}

/** The account's affiliate code; empty when the gateway gives none. */
export function walletAffiliateCode(): Promise<string> {
  return withSession<string>('wallet_affiliate_code')
}

/** Sent with the cancelled address when the payment view comes back to the gateway's pages. */
export const WALLET_PAYMENT_RETURNED = 'wallet-payment-returned'

// ---- AI tool environment and configuration ----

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
