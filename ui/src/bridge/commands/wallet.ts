// The wallet: balance, top-up, subscriptions, redeem codes and billing history.
import { withSession } from './session'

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
