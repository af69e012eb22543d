import { describe, expect, it } from 'vitest'
import type { PaymentRecord, SubscriptionPlan, TopupOption } from '@/bridge/commands'
import { DEFAULT_API_BASE_URL } from '@/config'
import {
  amountError,
  canGoToOrdersPage,
  figuresFromProfile,
  inviteLink,
  isAdminRole,
  minimumAmount,
  optionKey,
  optionTexts,
  orderPageCount,
  orderRowTexts,
  planDuration,
  planPrice,
  planQuotaReset,
  planOverflow,
  planSubtitle,
  planTotalQuota,
  readAmount,
  scopeLabel,
  summaryTexts,
} from './walletModel'

const grouped = (n: number) => n.toLocaleString()

function option(quota_usd: number, pay_amount_cny = quota_usd * 7.2, extra: Partial<TopupOption> = {}): TopupOption {
  return { quota_usd, pay_amount_cny, discount_percent: null, save_cny: null, ...extra }
}

function plan(overrides: Partial<SubscriptionPlan> = {}): SubscriptionPlan {
  return {
    id: 1,
    title: '基础版',
    subtitle: '',
    price_amount: 19.9,
    currency: 'USD',
    duration_unit: 'month',
    duration_value: 1,
    custom_seconds: 0,
    total_quota_usd: null,
    quota_reset_period: 'never',
    quota_reset_custom_seconds: 0,
    allow_balance_pay: true,
    allow_wallet_overflow: false,
    ...overrides,
  }
}

function order(overrides: Partial<PaymentRecord> = {}): PaymentRecord {
  return {
    id: 1,
    user_id: 7,
    amount: 10,
    money: 72,
    created_at: 1700000000,
    completed_at: null,
    status: 'success',
    trade_no: 'T-1',
    payment_method: 'wxpay',
    ...overrides,
  }
}

describe('figures of the summary cards and the invite card', () => {
  it.each([
    // profile, balance, usage, requests, pending, income, invites
    [{ quota: 12345678, used_quota: 2500000, request_count: 1234567 }, '$24.69', '$5.00', grouped(1234567), '$0.00', '$0.00', '0'],
    [{ quota: 123456789 }, '$246.91', '$0.00', '0', '$0.00', '$0.00', '0'],
    [{ quota: 0, aff_quota: 750000, aff_history_quota: 5000000, aff_count: 3 }, '$0.00', '$0.00', '0', '$1.50', '$10.00', '3'],
    [{ quota: null, used_quota: null, request_count: null, aff_count: null }, '$0.00', '$0.00', '0', '$0.00', '$0.00', '0'],
    [{}, '$0.00', '$0.00', '0', '$0.00', '$0.00', '0'],
  ])('profile %o', (profile, balance, usage, requests, pending, income, invites) => {
    expect(summaryTexts(figuresFromProfile(profile))).toEqual({ balance, usage, requests, pending, income, invites })
  })

  it('seeds every figure from the stored profile, a missing one as 0', () => {
    expect(figuresFromProfile({ quota: 1000000, aff_quota: 250000, aff_history_quota: 9, aff_count: 2 })).toEqual({
      current_balance: 2,
      total_usage: 0,
      request_count: 0,
      affiliate_count: 2,
      affiliate_quota: 250000,
      affiliate_history_quota: 9,
      pending_affiliate_usd: 0.5,
    })
  })
})

describe('admin view and order scope', () => {
  it.each([
    [10, true],
    [100, true],
    [9, false],
    [1, false],
    [0, false],
    [null, false],
    [undefined, false],
  ])('role %s is admin: %s', (role, admin) => {
    expect(isAdminRole(role)).toBe(admin)
  })

  it.each([
    ['all', '全部订单'],
    ['self', '我的订单'],
    ['', '我的订单'],
  ])('source %j reads %s', (source, label) => {
    expect(scopeLabel(source)).toBe(label)
  })
})

describe('invite link', () => {
  it.each([
    ['https://gw.example', '8123', 'https://gw.example/sign-up?aff=8123'],
    ['http://127.0.0.1:3000', '', 'http://127.0.0.1:3000/sign-up?aff='],
    [null, 'x y', `${DEFAULT_API_BASE_URL}/sign-up?aff=x y`],
    [undefined, '', `${DEFAULT_API_BASE_URL}/sign-up?aff=`],
  ])('%s with code %j', (base, code, link) => {
    expect(inviteLink(base, code)).toBe(link)
  })
})

describe('minimum amount and the amount error', () => {
  it.each([
    [[], 10],
    [[option(5), option(10), option(50)], 5],
    [[option(50), option(20)], 20],
    [[option(0), option(-3)], 10],
    [[option(0), option(7.5)], 7.5],
  ])('options %j give the minimum %s', (options, minimum) => {
    expect(minimumAmount(options as TopupOption[])).toBe(minimum)
  })

  it.each([
    ['', 10, '请输入有效的充值金额。'],
    [0, 10, '请输入有效的充值金额。'],
    [-5, 10, '请输入有效的充值金额。'],
    [Number.NaN, 10, '请输入有效的充值金额。'],
    [Number.POSITIVE_INFINITY, 10, '请输入有效的充值金额。'],
    [3, 5, '单次充值金额不能低于 $5。'],
    [9.99, 10, '单次充值金额不能低于 $10。'],
    [7, 7.5, '单次充值金额不能低于 $7.5。'],
    [5, 5, ''],
    [10, 10, ''],
    [12.5, 10, ''],
  ] as const)('amount %j with minimum %s', (field, minimum, error) => {
    expect(amountError(field, minimum)).toBe(error)
  })

  it('reads an empty field as 0', () => {
    expect(readAmount('')).toBe(0)
    expect(readAmount(25)).toBe(25)
  })
})

describe('top-up option texts', () => {
  it.each([
    [option(10, 72), '10-72', { amount: '$10', discount: null, price: '¥72', original: null, save: null }],
    [option(1000, 6840.5), '1000-6840.5', { amount: `$${grouped(1000)}`, discount: null, price: '¥6840.5', original: null, save: null }],
    [
      option(100, 648, { discount_percent: 10, save_cny: 72 }),
      '100-648',
      { amount: '$100', discount: '10% 优惠', price: '¥648', original: '原价 ¥720', save: '省 ¥72' },
    ],
    [
      option(50, 341.95, { discount_percent: 5, save_cny: 17.6 }),
      '50-341.95',
      { amount: '$50', discount: '5% 优惠', price: '¥341.95', original: '原价 ¥360', save: '省 ¥18' },
    ],
    [option(20, 144, { discount_percent: 0, save_cny: 0 }), '20-144', { amount: '$20', discount: null, price: '¥144', original: null, save: null }],
  ])('%o', (o, key, texts) => {
    expect(optionKey(o)).toBe(key)
    expect(optionTexts(o)).toEqual(texts)
  })
})

describe('subscription plan texts', () => {
  it.each([
    [{ duration_unit: 'custom', custom_seconds: 3600 }, '1 天'],
    [{ duration_unit: 'custom', custom_seconds: 172800 }, '2 天'],
    [{ duration_unit: 'custom', custom_seconds: 129600 }, '2 天'],
    [{ duration_unit: 'custom', custom_seconds: 0, duration_value: 3 }, '3custom'],
    [{ duration_unit: 'month', duration_value: 0 }, '1个月'],
    [{ duration_unit: 'month', duration_value: 1 }, '1个月'],
    [{ duration_unit: 'year', duration_value: 1 }, '1年'],
    [{ duration_unit: 'day', duration_value: 30 }, '30天'],
    [{ duration_unit: 'hour', duration_value: 12 }, '12小时'],
    [{ duration_unit: 'week', duration_value: 2 }, '2week'],
    [{ duration_unit: 'constructor', duration_value: 2 }, '2constructor'],
  ])('duration of %o', (fields, text) => {
    expect(planDuration(plan(fields))).toBe(text)
  })

  it.each([
    [{ currency: 'CNY', price_amount: 99 }, '¥99.00'],
    [{ currency: 'cny', price_amount: 9.5 }, '¥9.50'],
    [{ currency: 'usd', price_amount: 19.9 }, '$19.90'],
    [{ currency: '', price_amount: 5 }, '$5.00'],
    [{ currency: 'EUR', price_amount: 12.345 }, 'EUR 12.35'],
  ])('price of %o', (fields, text) => {
    expect(planPrice(plan(fields))).toBe(text)
  })

  it.each([
    [null, '不限额度'],
    [0, '不限额度'],
    [50, '$50'],
    [1234.5678, `$${(1234.57).toLocaleString()}`],
  ])('total quota %s', (total, text) => {
    expect(planTotalQuota(plan({ total_quota_usd: total }))).toBe(text)
  })

  it.each([
    [{ quota_reset_period: 'custom', quota_reset_custom_seconds: 3600 }, '每 1 天'],
    [{ quota_reset_period: 'custom', quota_reset_custom_seconds: 604800 }, '每 7 天'],
    [{ quota_reset_period: 'custom', quota_reset_custom_seconds: 0 }, 'custom'],
    [{ quota_reset_period: 'never' }, '不重置'],
    [{ quota_reset_period: 'daily' }, '每天'],
    [{ quota_reset_period: 'weekly' }, '每周'],
    [{ quota_reset_period: 'monthly' }, '每月'],
    [{ quota_reset_period: 'yearly' }, 'yearly'],
  ])('quota reset of %o', (fields, text) => {
    expect(planQuotaReset(plan(fields))).toBe(text)
  })

  it('reads the overflow rule and falls back to the default subtitle', () => {
    expect(planOverflow(plan({ allow_wallet_overflow: true }))).toBe('用余额继续')
    expect(planOverflow(plan({ allow_wallet_overflow: false }))).toBe('用完即停')
    expect(planSubtitle(plan({ subtitle: '' }))).toBe('订阅套餐以获取模型访问权限')
    expect(planSubtitle(plan({ subtitle: '适合个人' }))).toBe('适合个人')
  })
})

describe('order rows', () => {
  it.each([
    [{}, { trade: 'T-1', user: '7', quota: '$10', paid: '¥72.00', method: 'wxpay', status: '成功', statusClass: 'wallet-order-status--success' }],
    [{ status: 'pending' }, { status: '待支付', statusClass: 'wallet-order-status--pending' }],
    [{ status: 'expired' }, { status: '已过期', statusClass: 'wallet-order-status--expired' }],
    [{ status: 'refunded' }, { status: 'refunded', statusClass: null }],
    [{ status: '' }, { status: '未知', statusClass: null }],
    [{ status: null }, { status: '未知', statusClass: null }],
    [{ trade_no: null, payment_method: null, user_id: null }, { trade: '未知订单', method: '未知', user: '-' }],
    [{ trade_no: '', payment_method: '' }, { trade: '未知订单', method: '未知' }],
    [{ amount: 123456, money: 0 }, { quota: `$${grouped(123456)}`, paid: '¥0.00' }],
  ])('%o', (fields, expected) => {
    expect(orderRowTexts(order(fields))).toMatchObject(expected)
  })

  it('writes the creation time in the zh-CN style, or 时间未知 without one', () => {
    expect(orderRowTexts(order({ created_at: 1700000000 })).time).toBe(
      new Date(1700000000 * 1000).toLocaleString('zh-CN', { hourCycle: 'h23' }),
    )
    expect(orderRowTexts(order({ created_at: null })).time).toBe('时间未知')
    expect(orderRowTexts(order({ created_at: 0 })).time).toBe('时间未知')
  })
})

describe('order paging', () => {
  it.each([
    [0, 1],
    [1, 1],
    [20, 1],
    [21, 2],
    [40, 2],
    [41, 3],
  ])('a total of %s gives %s pages', (total, pages) => {
    expect(orderPageCount(total)).toBe(pages)
  })

  it.each([
    // page, loading, total, allowed
    [1, false, 0, true],
    [2, false, 0, false],
    [0, false, 41, false],
    [3, false, 41, true],
    [4, false, 41, false],
    [2, true, 41, false],
  ])('page %s (loading %s, total %s): %s', (n, loading, total, allowed) => {
    expect(canGoToOrdersPage(n, loading, total)).toBe(allowed)
  })
})
