// The wallet page's rules that do not need the page: the figures and texts it shows, the minimum
// top-up amount, the invite link and the order paging. Everything here is pure, so the tables in
// walletModel.test.ts pin each rule down.
import type { PaymentRecord, SubscriptionPlan, TopupOption, WalletSummary } from '@/bridge/commands'
import type { UserProfile } from '@/types'
import { DEFAULT_API_BASE_URL } from '@/config'
import { fixed, formatCny, formatDateTime, formatGrouped, formatUsd, quotaToUsd } from '@/lib/format'

/** Orders per page of the orders dialog. */
export const BILLING_PAGE_SIZE = 20

/** Amount of the field before the top-up options arrive, and the minimum without options. */
export const DEFAULT_TOPUP_AMOUNT = 10

/** The only payment method this desktop build offers. */
export const PAYMENT_METHOD = 'wxpay'
export const SUBSCRIPTION_PROVIDER = 'epay'

/** The amount field: a number, or empty text while the field is empty. */
export type AmountField = number | ''

/** The page's figures: the summary's fields plus the top-up options. */
export type WalletState = WalletSummary

export function initialWalletState(): WalletState {
  return {
    current_balance: 0,
    total_usage: 0,
    request_count: 0,
    affiliate_code: '',
    affiliate_count: 0,
    affiliate_quota: 0,
    affiliate_history_quota: 0,
    pending_affiliate_usd: 0,
    recent_24h_usd: 0,
    payment_amount_cny: 0,
    can_redeem: true,
    plans: [],
  }
}

/** The seven figures that the summary refreshes. */
export type SummaryFigures = Pick<
  WalletSummary,
  | 'current_balance'
  | 'total_usage'
  | 'request_count'
  | 'affiliate_count'
  | 'affiliate_quota'
  | 'affiliate_history_quota'
  | 'pending_affiliate_usd'
>

function count(value: number | null | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

/** The figures of the stored profile, shown at once while the summary loads. */
export function figuresFromProfile(user: Partial<UserProfile>): SummaryFigures {
  return {
    current_balance: quotaToUsd(user.quota),
    total_usage: quotaToUsd(user.used_quota),
    request_count: count(user.request_count),
    affiliate_count: count(user.aff_count),
    affiliate_quota: count(user.aff_quota),
    affiliate_history_quota: count(user.aff_history_quota),
    pending_affiliate_usd: quotaToUsd(user.aff_quota),
  }
}

export function figuresFromSummary(summary: WalletSummary): SummaryFigures {
  return {
    current_balance: summary.current_balance,
    total_usage: summary.total_usage,
    request_count: summary.request_count,
    affiliate_count: summary.affiliate_count,
    affiliate_quota: summary.affiliate_quota,
    affiliate_history_quota: summary.affiliate_history_quota,
    pending_affiliate_usd: summary.pending_affiliate_usd,
  }
}

/** The texts of the summary cards and the invite figures. */
export function summaryTexts(state: SummaryFigures) {
  return {
    balance: formatUsd(state.current_balance),
    usage: formatUsd(state.total_usage),
    requests: formatGrouped(state.request_count),
    pending: formatUsd(state.pending_affiliate_usd),
    income: formatUsd(quotaToUsd(state.affiliate_history_quota)),
    invites: String(count(state.affiliate_count)),
  }
}

/** Administrators (role 10 and above) see every user's orders. */
export function isAdminRole(role: number | null | undefined): boolean {
  return count(role) >= 10
}

export function inviteLink(apiBaseUrl: string | null | undefined, affiliateCode: string): string {
  return `${apiBaseUrl ?? DEFAULT_API_BASE_URL}/sign-up?aff=${affiliateCode}`
}

export function scopeLabel(source: string): string {
  return source === 'all' ? '全部订单' : '我的订单'
}

// ---- Amounts ----

/** The amount field as a number; an empty field reads as 0. */
export function readAmount(field: AmountField): number {
  return field === '' ? 0 : Number(field)
}

/** The smallest option above 0; the default amount when there is none. */
export function minimumAmount(options: readonly TopupOption[]): number {
  let least = Infinity
  for (const option of options) {
    if (option.quota_usd > 0 && option.quota_usd < least) least = option.quota_usd
  }
  return least === Infinity ? DEFAULT_TOPUP_AMOUNT : least
}

/** Why the amount cannot be paid, or empty. */
export function amountError(field: AmountField, minimum: number): string {
  const amount = readAmount(field)
  if (!Number.isFinite(amount) || amount <= 0) return '请输入有效的充值金额。'
  if (amount < minimum) return `单次充值金额不能低于 $${minimum}。`
  return ''
}

/** An option's identity: its amount and price in their plain number form. */
export function optionKey(option: Pick<TopupOption, 'quota_usd' | 'pay_amount_cny'>): string {
  return `${option.quota_usd}-${option.pay_amount_cny}`
}

export interface OptionTexts {
  amount: string
  /** "15% 优惠", or null without a discount. */
  discount: string | null
  price: string
  /** Full price and saving, whole yuan; null without a saving. */
  original: string | null
  save: string | null
}

export function optionTexts(option: TopupOption): OptionTexts {
  const hasDiscount = option.discount_percent !== null && option.discount_percent !== 0
  const hasSaving = option.save_cny !== null && option.save_cny !== 0
  return {
    amount: `$${formatGrouped(option.quota_usd)}`,
    discount: hasDiscount ? `${option.discount_percent}% 优惠` : null,
    price: `¥${option.pay_amount_cny}`,
    original: hasSaving ? `原价 ¥${Math.round(option.pay_amount_cny + (option.save_cny as number))}` : null,
    save: hasSaving ? `省 ¥${Math.round(option.save_cny as number)}` : null,
  }
}

// ---- Subscription plans ----

const DURATION_UNITS: Record<string, string> = { year: '年', month: '个月', day: '天', hour: '小时' }
const RESET_PERIODS: Record<string, string> = { never: '不重置', daily: '每天', weekly: '每周', monthly: '每月' }

// Looks a gateway word up among our own words only ("constructor" is not a unit).
function wordFor(words: Record<string, string>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(words, key) ? words[key] : undefined
}

function days(seconds: number): number {
  return Math.max(1, Math.round(seconds / 86400))
}

export function planDuration(plan: Pick<SubscriptionPlan, 'duration_unit' | 'duration_value' | 'custom_seconds'>): string {
  if (plan.duration_unit === 'custom' && plan.custom_seconds > 0) return `${days(plan.custom_seconds)} 天`
  const value = plan.duration_value || 1
  return `${value}${wordFor(DURATION_UNITS, plan.duration_unit) ?? plan.duration_unit}`
}

export function planPrice(plan: Pick<SubscriptionPlan, 'currency' | 'price_amount'>): string {
  const currency = plan.currency || 'USD'
  const amount = fixed(plan.price_amount, 2)
  switch (currency.toUpperCase()) {
    case 'CNY':
      return `¥${amount}`
    case 'USD':
      return `$${amount}`
    default:
      return `${currency} ${amount}`
  }
}

export function planTotalQuota(plan: Pick<SubscriptionPlan, 'total_quota_usd'>): string {
  const total = plan.total_quota_usd
  return total !== null && total !== 0 ? `$${formatGrouped(total, 2)}` : '不限额度'
}

export function planQuotaReset(plan: Pick<SubscriptionPlan, 'quota_reset_period' | 'quota_reset_custom_seconds'>): string {
  if (plan.quota_reset_period === 'custom' && plan.quota_reset_custom_seconds > 0) {
    return `每 ${days(plan.quota_reset_custom_seconds)} 天`
  }
  return wordFor(RESET_PERIODS, plan.quota_reset_period) ?? plan.quota_reset_period
}

export function planOverflow(plan: Pick<SubscriptionPlan, 'allow_wallet_overflow'>): string {
  return plan.allow_wallet_overflow ? '用余额继续' : '用完即停'
}

export function planSubtitle(plan: Pick<SubscriptionPlan, 'subtitle'>): string {
  return plan.subtitle || '订阅套餐以获取模型访问权限'
}

// ---- Orders ----

export function orderPageCount(total: number): number {
  return Math.max(1, Math.ceil(total / BILLING_PAGE_SIZE))
}

/** Whether the orders dialog may move to page `n`. */
export function canGoToOrdersPage(n: number, loading: boolean, total: number): boolean {
  return n >= 1 && !loading && n <= orderPageCount(total)
}

const STATUS_TEXTS: Record<string, string> = { success: '成功', pending: '待支付', expired: '已过期' }

export interface OrderRowTexts {
  trade: string
  user: string
  quota: string
  paid: string
  method: string
  status: string
  /** The modifier class of the status pill, or null for other statuses. */
  statusClass: string | null
  time: string
}

export function orderRowTexts(order: PaymentRecord): OrderRowTexts {
  const status = order.status ?? ''
  return {
    trade: order.trade_no || '未知订单',
    user: order.user_id === null || order.user_id === undefined ? '-' : String(order.user_id),
    quota: `$${formatGrouped(order.amount)}`,
    paid: formatCny(order.money),
    method: order.payment_method || '未知',
    status: wordFor(STATUS_TEXTS, status) ?? (status || '未知'),
    statusClass: wordFor(STATUS_TEXTS, status) !== undefined ? `wallet-order-status--${status}` : null,
    time: formatDateTime(order.created_at, '时间未知'),
  }
}
