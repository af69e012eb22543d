import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ref } from 'vue'
import type { SubscriptionPlan, TopupInfo, WalletSummary } from '@/bridge/commands'
import { useAuthSession } from '@/stores/authSession'
import type { PaymentLoaders, PaymentView } from './usePaymentView'

const commands = vi.hoisted(() => ({
  walletSummary: vi.fn(),
  walletTopupInfo: vi.fn(),
  walletSubscriptionPlans: vi.fn(),
  walletAffiliateCode: vi.fn(),
  walletBillingHistory: vi.fn(),
  walletAmountQuote: vi.fn(),
  walletCreatePayment: vi.fn(),
  walletCreateSubscriptionPayment: vi.fn(),
  walletRedeemCode: vi.fn(),
}))
vi.mock('@/bridge/commands', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/bridge/commands')>()),
  ...commands,
}))

const events = vi.hoisted(() => ({ handlers: new Map<string, (message: unknown) => void>() }))
vi.mock('@/bridge', () => ({
  listen: vi.fn(async (event: string, handler: (message: unknown) => void) => {
    events.handlers.set(event, handler)
    return () => events.handlers.delete(event)
  }),
}))

const clipboard = vi.hoisted(() => ({ copyText: vi.fn(async () => true) }))
vi.mock('@/composables/clipboard', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/composables/clipboard')>()),
  copyText: clipboard.copyText,
}))

// The payment view is its own piece; the page only has to drive it.
const payment = vi.hoisted(() => ({ view: null as null | (PaymentView & { loaders: PaymentLoaders }) }))
vi.mock('./usePaymentView', () => ({
  usePaymentView: (loaders: PaymentLoaders) => {
    payment.view = {
      loaders,
      paymentOpen: ref(false),
      confirmOpen: ref(false),
      finishing: ref(false),
      paymentError: ref(''),
      paymentHost: ref(null),
      openPaymentView: vi.fn(async () => {}),
      fitPaymentView: vi.fn(),
      scheduleFit: vi.fn(),
      closePaymentView: vi.fn(async () => {}),
      askClosePayment: vi.fn(),
      continuePayment: vi.fn(),
      finishPayment: vi.fn(async () => {}),
    }
    return payment.view
  },
}))

import WalletPage from './WalletPage.vue'

const profile = {
  id: 7, username: 'alice', display_name: null, email: null, role: 1, group: null, quota: 12345678,
  used_quota: 2500000, request_count: 42, aff_quota: 750000, aff_history_quota: 5000000, aff_count: 3,
}

function summary(extra: Partial<WalletSummary> = {}): { summary: WalletSummary; billing_history: [] } {
  return {
    summary: {
      current_balance: 30, total_usage: 6, request_count: 50, affiliate_code: '', affiliate_count: 4,
      affiliate_quota: 0, affiliate_history_quota: 0, pending_affiliate_usd: 0, recent_24h_usd: 0,
      payment_amount_cny: 0, can_redeem: true, plans: [], ...extra,
    },
    billing_history: [],
  }
}

const topup = (extra: Partial<TopupInfo> = {}): TopupInfo => ({
  can_redeem: true,
  plans: [
    { quota_usd: 10, pay_amount_cny: 72, discount_percent: null, save_cny: null },
    { quota_usd: 50, pay_amount_cny: 360, discount_percent: null, save_cny: null },
  ],
  ...extra,
})

const plan: SubscriptionPlan = {
  id: 3, title: '专业版', subtitle: '', price_amount: 199, currency: 'CNY', duration_unit: 'month', duration_value: 1,
  custom_seconds: 0, total_quota_usd: 500, quota_reset_period: 'monthly', quota_reset_custom_seconds: 0,
  allow_balance_pay: true, allow_wallet_overflow: true,
}

const page = (extra = {}) => ({ items: [], total: 0, page: 1, page_size: 20, source: 'self', ...extra })

let wrapper: VueWrapper | null = null

function signIn(role = 1) {
  useAuthSession().auth.value = { apiBaseUrl: 'https://gw.example', token: 'tok', userId: 7, user: { ...profile, role } }
}

async function start() {
  wrapper = mount(WalletPage, { attachTo: document.body, global: { stubs: { PaymentDialog: true } } })
  await flushPromises()
  await vi.advanceTimersByTimeAsync(0)
  return wrapper
}

const figure = (name: string) => wrapper!.get(`[data-figure="${name}"]`).text()
const button = (label: string) => wrapper!.findAll('button').find((b) => b.text() === label)!

beforeEach(() => {
  vi.useFakeTimers()
  for (const fn of Object.values(commands)) fn.mockReset()
  commands.walletSummary.mockResolvedValue(summary())
  commands.walletTopupInfo.mockResolvedValue(topup())
  commands.walletSubscriptionPlans.mockResolvedValue({ plans: [plan] })
  commands.walletAffiliateCode.mockResolvedValue('Q8X2')
  commands.walletBillingHistory.mockResolvedValue(page())
  clipboard.copyText.mockReset().mockResolvedValue(true)
  events.handlers.clear()
  signIn()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useAuthSession().auth.value = null
  vi.useRealTimers()
})

describe('the wallet page', () => {
  it('shows the stored profile at once, then the summary; orders follow 420 ms after mount', async () => {
    commands.walletSummary.mockReturnValue(new Promise(() => {}))
    await start()
    expect([figure('balance'), figure('usage'), figure('requests')]).toEqual(['$24.69', '$5.00', '42'])
    expect([figure('pending'), figure('income'), figure('invites')]).toEqual(['$1.50', '$10.00', '3'])
    expect(commands.walletTopupInfo).toHaveBeenCalledTimes(1)
    expect(commands.walletSubscriptionPlans).toHaveBeenCalledTimes(1)
    expect(wrapper!.get('input[name="invite-link"]').element).toHaveProperty('value', 'https://gw.example/sign-up?aff=Q8X2')
    expect(events.handlers.has('wallet-payment-returned')).toBe(true)

    await vi.advanceTimersByTimeAsync(419)
    expect(commands.walletBillingHistory).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(commands.walletBillingHistory).toHaveBeenCalledWith(false, 1, 20)

    wrapper!.unmount()
    wrapper = null
    commands.walletSummary.mockResolvedValue(summary())
    await start()
    expect([figure('balance'), figure('usage'), figure('requests'), figure('invites')]).toEqual(['$30.00', '$6.00', '50', '4'])
  })

  it('selects the first option with its own price and shows the plan tabs', async () => {
    await start()
    expect(wrapper!.get('.wallet-topup-option--active').text()).toContain('$10')
    expect(wrapper!.get('.wallet-checkout-panel__total').text()).toBe('¥72')
    expect(commands.walletAmountQuote).not.toHaveBeenCalled()
    expect(wrapper!.findAll('[role="tab"]').map((t) => t.text())).toEqual(['添加资金', '订阅套餐'])
  })

  it.each([
    ['walletSummary', 'error', '钱包数据读取失败。'],
    ['walletSummary', '  error ', '钱包数据读取失败。'],
    ['walletSummary', '读取用户信息失败：HTTP 500', '读取用户信息失败：HTTP 500'],
    ['walletTopupInfo', 'error', '充值配置读取失败。'],
    ['walletTopupInfo', '读取充值配置失败：HTTP 502', '读取充值配置失败：HTTP 502'],
  ] as const)('a failed %s (%j) shows %s', async (command, failure, shown) => {
    commands[command].mockRejectedValue(failure)
    await start()
    expect(wrapper!.get('.wallet-surface > .inline-error').text()).toBe(shown)
  })

  it('without plans and options: no tabs, amount 10, minimum 10, pay button enabled', async () => {
    commands.walletSubscriptionPlans.mockRejectedValue('读取订阅套餐失败：HTTP 500')
    commands.walletTopupInfo.mockResolvedValue(topup({ plans: [], can_redeem: false }))
    commands.walletAffiliateCode.mockRejectedValue('读取邀请链接失败：HTTP 500')
    await start()
    expect(wrapper!.find('[role="tablist"]').exists()).toBe(false)
    expect(wrapper!.find('.wallet-surface > .inline-error').exists()).toBe(false)
    expect(wrapper!.get('input[name="invite-link"]').element).toHaveProperty('value', 'https://gw.example/sign-up?aff=')
    expect(wrapper!.get('input[name="topup-amount"]').element).toHaveProperty('value', '10')
    expect(button('兑换码').attributes('disabled')).toBeDefined()
    expect(wrapper!.get('.wallet-payment-option').attributes('disabled')).toBeUndefined()

    commands.walletCreatePayment.mockResolvedValue({ success: true, url: 'https://pay.example/x', params: { a: 1 }, message: '' })
    await wrapper!.get('.wallet-payment-option').trigger('click')
    await flushPromises()
    expect(commands.walletCreatePayment).toHaveBeenCalledWith(10, 'wxpay')
    expect(payment.view!.openPaymentView).toHaveBeenCalledWith('https://pay.example/x', { a: 1 })
    expect(commands.walletBillingHistory).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['error', '微信支付订单创建失败。'],
    ['支付接口未返回支付地址。', '支付接口未返回支付地址。'],
  ])('a refused top-up order (%j) shows %s and keeps the amount', async (failure, shown) => {
    commands.walletCreatePayment.mockRejectedValue(failure)
    await start()
    await wrapper!.findAll('.wallet-topup-option')[1].trigger('click')
    await wrapper!.get('.wallet-payment-option').trigger('click')
    await flushPromises()
    expect(commands.walletCreatePayment).toHaveBeenCalledWith(50, 'wxpay')
    expect(payment.view!.openPaymentView).not.toHaveBeenCalled()
    expect(wrapper!.get('.wallet-surface > .inline-error').text()).toBe(shown)
    expect(wrapper!.get('.wallet-topup-option--active').text()).toContain('$50')
  })

  it('subscribes with the plan id, epay and wxpay, busy only on that card', async () => {
    let answer!: (value: unknown) => void
    commands.walletCreateSubscriptionPayment.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    await start()
    await button('订阅套餐').trigger('click')
    await wrapper!.get('.wallet-subscription-card__action').trigger('click')
    expect(commands.walletCreateSubscriptionPayment).toHaveBeenCalledWith(3, 'epay', 'wxpay')
    expect(wrapper!.get('.wallet-subscription-card__action').text()).toBe('创建订单中...')
    expect(wrapper!.get('.wallet-subscription-card__action').attributes('disabled')).toBeDefined()
    answer({ success: true, url: 'https://pay.example/s', params: null, message: '订阅订单已创建。' })
    await flushPromises()
    expect(payment.view!.openPaymentView).toHaveBeenCalledWith('https://pay.example/s', null)
    expect(wrapper!.get('.wallet-subscription-card__action').text()).toBe('立即订阅')
  })

  it('a subscription refused with "error" shows the fallback', async () => {
    commands.walletCreateSubscriptionPayment.mockRejectedValue('error')
    await start()
    await button('订阅套餐').trigger('click')
    await wrapper!.get('.wallet-subscription-card__action').trigger('click')
    await flushPromises()
    expect(wrapper!.get('.wallet-surface > .inline-error').text()).toBe('订阅订单创建失败。')
  })

  it('finishes the payment when the payment view comes back, and lends it both loaders', async () => {
    await start()
    events.handlers.get('wallet-payment-returned')!({ event: 'wallet-payment-returned', id: 1, payload: 'https://x/topup' })
    expect(payment.view!.finishPayment).toHaveBeenCalledTimes(1)
    const { loadWalletSummary, loadBillingHistory } = payment.view!.loaders
    await loadWalletSummary()
    await loadBillingHistory()
    expect(commands.walletSummary).toHaveBeenCalledTimes(2)
    expect(commands.walletBillingHistory).toHaveBeenCalledTimes(1)
  })

  it('redeems the code as typed, reloads, and closes the dialog 600 ms later', async () => {
    commands.walletRedeemCode.mockResolvedValue({ success: true, added_quota: 500000, message: '兑换成功，已增加 $1.00 额度。' })
    await start()
    await button('兑换码').trigger('click')
    const field = wrapper!.get('input[name="redeem-code"]')
    await field.setValue('   ')
    await field.trigger('keydown', { key: 'Enter' })
    expect(commands.walletRedeemCode).not.toHaveBeenCalled()

    await field.setValue(' CODE-1 ')
    await field.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(commands.walletRedeemCode).toHaveBeenCalledWith(' CODE-1 ')
    expect(commands.walletSummary).toHaveBeenCalledTimes(2)
    expect(commands.walletTopupInfo).toHaveBeenCalledTimes(2)
    expect(commands.walletBillingHistory).toHaveBeenCalledTimes(1)
    expect(wrapper!.get('.wallet-redeem-dialog .inline-success').text()).toBe('兑换成功，已增加 $1.00 额度。')
    expect(wrapper!.get('.wallet-surface > .inline-success').text()).toBe('兑换成功，已增加 $1.00 额度。')
    expect(field.element).toHaveProperty('value', '')
    await vi.advanceTimersByTimeAsync(599)
    expect(wrapper!.find('.wallet-redeem-dialog').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper!.find('.wallet-redeem-dialog').exists()).toBe(false)
  })

  it('after a redemption the reloaded options replace a typed amount with the first option', async () => {
    commands.walletRedeemCode.mockResolvedValue({ success: true, added_quota: 0, message: '兑换成功' })
    await start()
    await wrapper!.get('input[name="topup-amount"]').setValue('33')
    expect(wrapper!.find('.wallet-topup-option--active').exists()).toBe(false)
    await button('兑换码').trigger('click')
    await wrapper!.get('input[name="redeem-code"]').setValue('CODE-2')
    await button('兑换').trigger('click')
    await flushPromises()
    expect(wrapper!.get('.wallet-surface > .inline-success').text()).toBe('兑换成功')
    expect(wrapper!.get('input[name="topup-amount"]').element).toHaveProperty('value', '10')
    expect(wrapper!.get('.wallet-topup-option--active').text()).toContain('$10')
    expect(wrapper!.get('.wallet-checkout-panel__total').text()).toBe('¥72')
  })

  it('keeps the dialog and the code after a refused redemption', async () => {
    commands.walletRedeemCode.mockRejectedValue('error')
    await start()
    await button('兑换码').trigger('click')
    await wrapper!.get('input[name="redeem-code"]').setValue('BAD')
    await button('兑换').trigger('click')
    await flushPromises()
    expect(wrapper!.get('.wallet-redeem-dialog .inline-error').text()).toBe('兑换失败。')
    expect(wrapper!.get('input[name="redeem-code"]').element).toHaveProperty('value', 'BAD')
  })

  it.each([
    [true, '邀请链接已复制。'],
    [false, '复制失败，请手动复制。'],
  ])('copying the invite link (copied: %s) says %s', async (copied, notice) => {
    clipboard.copyText.mockResolvedValue(copied)
    await start()
    await wrapper!.get('button[aria-label="复制邀请链接"]').trigger('click')
    await flushPromises()
    expect(clipboard.copyText).toHaveBeenCalledWith('https://gw.example/sign-up?aff=Q8X2')
    expect(wrapper!.get('.wallet-surface > .inline-success').text()).toBe(notice)
  })

  it.each([
    [10, true, '管理员视图，读取全平台充值订单。'],
    [1, false, '查看当前账号的充值订单和支付状态。'],
  ])('role %s reads orders with isAdmin %s', async (role, admin, subtitle) => {
    signIn(role)
    commands.walletBillingHistory.mockResolvedValue(page({ total: 41, source: admin ? 'all' : 'self' }))
    await start()
    await button('订单历史').trigger('click')
    await flushPromises()
    expect(commands.walletBillingHistory).toHaveBeenLastCalledWith(admin, 1, 20)
    expect(wrapper!.get('.wallet-orders-dialog .modal-subtitle').text()).toBe(subtitle)
    expect(wrapper!.findAll('.wallet-orders-table__head span').length).toBe(admin ? 7 : 6)
    expect(wrapper!.get('.wallet-orders-pagination span').text()).toBe('第 1 / 3 页')
  })

  it('a failed orders page empties the list, shows its error in the table and keeps the page number', async () => {
    commands.walletBillingHistory.mockResolvedValue(page({ total: 41, items: [] }))
    await start()
    await button('订单历史').trigger('click')
    await flushPromises()
    commands.walletBillingHistory.mockRejectedValueOnce('error')
    await button('下一页').trigger('click')
    await flushPromises()
    expect(commands.walletBillingHistory).toHaveBeenLastCalledWith(false, 2, 20)
    expect(wrapper!.get('.wallet-orders-empty--error').text()).toBe('订单历史读取失败。')
    expect(wrapper!.get('.wallet-orders-toolbar span').text()).toBe('我的订单 · 共 0 条')
    expect(wrapper!.get('.wallet-orders-pagination span').text()).toBe('第 2 / 1 页')
  })

  it('leaving the page cancels the first orders load and closes the payment view', async () => {
    await start()
    const view = payment.view!
    const removed = vi.spyOn(window, 'removeEventListener')
    wrapper!.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(1000)
    expect(commands.walletBillingHistory).not.toHaveBeenCalled()
    expect(view.closePaymentView).toHaveBeenCalled()
    expect(removed).toHaveBeenCalledWith('resize', view.scheduleFit)
    expect(events.handlers.has('wallet-payment-returned')).toBe(false)
  })
})
