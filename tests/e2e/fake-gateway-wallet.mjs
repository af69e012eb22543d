// The wallet endpoints of the fake gateway: top-up options and prices, payment and subscription
// orders, subscription plans, redemption codes, order history and the affiliate code. Their data
// sit in `state.wallet` (see walletData), which a test may change at any time; `quoteDelayMs`
// lets a test hold back the price of one amount to see answers arrive out of order.

// Yuan per dollar of the fake price list.
export const YUAN_PER_USD = 7.2

export function orderRecord(n, overrides = {}) {
  const statuses = ['success', 'pending', 'expired', 'refunded']
  return {
    id: n,
    user_id: 7,
    amount: 10 * n,
    money: 72 * n,
    trade_no: `USR7NO${String(n).padStart(6, '0')}`,
    payment_method: 'wxpay',
    create_time: 1765000000 + n * 3600,
    complete_time: 0,
    status: statuses[n % statuses.length],
    ...overrides,
  }
}

export function walletData(overrides = {}) {
  return {
    topupInfo: { amount_options: [100, 10, 50], discount: { 100: 0.9 }, enable_redemption: true },
    // amount -> milliseconds before its price is answered
    quoteDelayMs: {},
    // every price request: { amount, at, answeredAt } (Date.now() values)
    quoteLog: [],
    affCode: 'Q8X2',
    plans: [
      {
        plan: {
          id: 3, title: '专业版', subtitle: '适合团队的大额度套餐', price_amount: 199, currency: 'CNY',
          duration_unit: 'month', duration_value: 1, total_amount: 250000000, quota_reset_period: 'monthly',
          allow_wallet_overflow: true, enabled: true,
        },
      },
      {
        plan: {
          id: 4, title: '体验版', subtitle: '', price_amount: 9.9, currency: 'USD', duration_unit: 'custom',
          custom_seconds: 604800, total_amount: 0, quota_reset_period: 'never', allow_wallet_overflow: false,
          enabled: true,
        },
      },
    ],
    orders: Array.from({ length: 45 }, (_, i) => orderRecord(45 - i)),
    // code -> quota units it adds (used once)
    redeemCodes: { 'GIFT-2026': 1000000 },
    ...overrides,
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function parse(body) {
  try {
    return JSON.parse(body)
  } catch {
    return null
  }
}

const unauthorized = [401, { success: false, message: '无权进行此操作，access token 无效' }]

export function routes({ state, userIdOf }) {
  state.wallet ??= walletData()
  const wallet = () => state.wallet
  const userOf = (id) => Object.values(state.accounts).find((entry) => entry.user.id === id)?.user

  // Every wallet endpoint wants the session headers; `handler` gets the signed-in user.
  const signedIn = (handler) => (req, body) => {
    const id = userIdOf(req)
    return id === undefined ? unauthorized : handler(req, body, userOf(id))
  }

  const price = (amount) => {
    const discount = wallet().topupInfo.discount?.[amount] ?? 1
    return Math.round(amount * YUAN_PER_USD * discount * 100) / 100
  }

  const page = (req, orders) => {
    const query = new URL(req.url, 'http://gateway').searchParams
    const p = Number(query.get('p') ?? 1)
    const size = Number(query.get('page_size') ?? 10)
    return [200, { success: true, message: '', data: { items: orders.slice((p - 1) * size, p * size), total: orders.length } }]
  }

  const order = (kind) => signedIn((req, body) => {
    const request = parse(body) ?? {}
    return [200, {
      success: true,
      message: 'success',
      data: { pid: '1001', type: request.payment_method, out_trade_no: `${kind}-${Date.now()}`, sign: 'fake' },
      url: 'https://pay.invalid/submit.php',
    }]
  })

  return {
    'GET /api/user/topup/info': signedIn(() => [200, { success: true, message: '', data: wallet().topupInfo }]),
    'POST /api/user/amount': signedIn(async (req, body) => {
      const amount = Number(parse(body)?.amount)
      const entry = { amount, at: Date.now() }
      wallet().quoteLog.push(entry)
      const delay = wallet().quoteDelayMs[amount] ?? 0
      if (delay) await sleep(delay)
      entry.answeredAt = Date.now()
      return [200, { success: true, message: 'success', data: price(amount).toFixed(2) }]
    }),
    'GET /api/user/aff': signedIn(() => [200, { success: true, message: '', data: wallet().affCode }]),
    'GET /api/subscription/plans': signedIn(() => [200, { success: true, message: '', data: wallet().plans }]),
    'GET /api/user/topup/self': signedIn((req, body, user) =>
      page(req, wallet().orders.filter((o) => o.user_id === user.id))),
    'GET /api/user/topup': signedIn((req, body, user) =>
      user.role >= 10 ? page(req, wallet().orders) : [200, { success: false, message: '无权进行此操作，权限不足' }]),
    'POST /api/user/topup': signedIn((req, body, user) => {
      const key = parse(body)?.key
      const added = wallet().redeemCodes[key]
      if (added === undefined) return [200, { success: false, message: '无效的兑换码' }]
      delete wallet().redeemCodes[key]
      user.quota += added
      return [200, { success: true, message: '', data: added }]
    }),
    'POST /api/user/pay': order('topup'),
    'POST /api/subscription/epay/pay': order('subscription'),
  }
}
