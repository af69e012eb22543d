// The application, the dashboard's figures and the gateway's support details.
import { invoke } from '../index'
import { currentApiSession, withSession } from './session'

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
