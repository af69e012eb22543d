import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { TopupOption } from '@/bridge/commands'
import { QUOTE_DELAY_MS, useTopupAmount } from './useTopupAmount'

interface Pending {
  amount: number
  resolve: (price: number) => void
  reject: (failure: unknown) => void
}

// A quote function whose answers the test hands out, in any order.
function setup(options: TopupOption[] = [], signedIn = true) {
  const pending: Pending[] = []
  const quote = vi.fn(
    (amount: number) => new Promise<number>((resolve, reject) => pending.push({ amount, resolve, reject })),
  )
  const topup = useTopupAmount({ options: ref(options), canQuote: () => signedIn, quote })
  return { topup, quote, pending }
}

const option = (quota_usd: number, pay_amount_cny: number): TopupOption => ({
  quota_usd,
  pay_amount_cny,
  discount_percent: null,
  save_cny: null,
})

// Lets resolved promises run their continuations.
const settle = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('the amount quote', () => {
  it('starts at 10 with no price and no error', () => {
    const { topup } = setup()
    expect(topup.amountField.value).toBe(10)
    expect(topup.minimum.value).toBe(10)
    expect(topup.quotedPrice.value).toBe(0)
    expect(topup.amountError.value).toBe('')
  })

  it('sends one quote 500 ms after the last of several edits', async () => {
    const { topup, quote, pending } = setup()
    topup.amountField.value = 1
    await vi.advanceTimersByTimeAsync(300)
    topup.amountField.value = 12
    await vi.advanceTimersByTimeAsync(300)
    topup.amountField.value = 123
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS - 1)
    expect(quote).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(quote).toHaveBeenCalledTimes(1)
    expect(quote).toHaveBeenCalledWith(123)
    expect(topup.quoting.value).toBe(true)
    pending[0].resolve(885.6)
    await settle()
    expect(topup.quotedPrice.value).toBe(885.6)
    expect(topup.lastQuotedAmount.value).toBe(123)
    expect(topup.quoting.value).toBe(false)
  })

  it('keeps the newer price when an older answer arrives last, and stays busy until the newer one answers', async () => {
    const { topup, pending } = setup()
    topup.amountField.value = 20
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    topup.amountField.value = 30
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    expect(pending.map((p) => p.amount)).toEqual([20, 30])

    pending[1].resolve(216)
    await settle()
    expect(topup.quotedPrice.value).toBe(216)
    expect(topup.quoting.value).toBe(false)
    pending[0].resolve(144)
    await settle()
    expect(topup.quotedPrice.value).toBe(216)
    expect(topup.lastQuotedAmount.value).toBe(30)
  })

  it('an older answer arriving first changes nothing and leaves the busy text', async () => {
    const { topup, pending } = setup()
    topup.amountField.value = 20
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    topup.amountField.value = 30
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    pending[0].resolve(144)
    await settle()
    expect(topup.quotedPrice.value).toBe(0)
    expect(topup.quoting.value).toBe(true)
    pending[1].reject('金额试算失败：HTTP 500')
    await settle()
    expect(topup.quotedPrice.value).toBe(0)
    expect(topup.quoting.value).toBe(false)
  })

  it('a failed quote shows the price 0', async () => {
    const { topup, pending } = setup()
    topup.amountField.value = 40
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    pending[0].resolve(288)
    await settle()
    topup.amountField.value = 41
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    pending[1].reject('error')
    await settle()
    expect(topup.quotedPrice.value).toBe(0)
    expect(topup.amountField.value).toBe(41)
  })

  it('does not ask again for the amount whose price is shown', async () => {
    const { topup, quote, pending } = setup()
    topup.amountField.value = 25
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    pending[0].resolve(180)
    await settle()
    topup.amountField.value = 250
    topup.amountField.value = 25
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    expect(quote).toHaveBeenCalledTimes(1)
    expect(topup.quotedPrice.value).toBe(180)
  })

  it.each([
    ['', '请输入有效的充值金额。'],
    [0, '请输入有效的充值金额。'],
    [3, '单次充值金额不能低于 $5。'],
  ] as const)('an invalid amount %j shows its error, sets the price to 0 and sends nothing', async (field, error) => {
    const { topup, quote } = setup([option(5, 36), option(10, 72), option(50, 360)])
    topup.selectTopupOption(option(10, 72))
    await settle()
    expect(topup.quotedPrice.value).toBe(72)
    topup.amountField.value = field
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS * 2)
    expect(topup.amountError.value).toBe(error)
    expect(topup.quotedPrice.value).toBe(0)
    expect(topup.selectedOptionKey.value).toBeNull()
    expect(quote).not.toHaveBeenCalled()
  })

  it('a preset option sends no quote and shows its own price; typing afterwards deselects it', async () => {
    const { topup, quote } = setup([option(10, 72), option(50, 360)])
    topup.selectTopupOption(option(50, 360))
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS * 2)
    expect(topup.amountField.value).toBe(50)
    expect(topup.quotedPrice.value).toBe(360)
    expect(topup.selectedOptionKey.value).toBe('50-360')
    expect(quote).not.toHaveBeenCalled()

    topup.amountField.value = 60
    expect(topup.selectedOptionKey.value).toBeNull()
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    expect(quote).toHaveBeenCalledWith(60)
  })

  it('choosing an option drops a quote still on its way, so its price stays', async () => {
    const { topup, pending } = setup([option(10, 72)])
    topup.amountField.value = 33
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    expect(topup.quoting.value).toBe(true)
    topup.selectTopupOption(option(10, 72))
    expect(topup.quoting.value).toBe(false)
    pending[0].resolve(237.6)
    await settle()
    expect(topup.amountField.value).toBe(10)
    expect(topup.quotedPrice.value).toBe(72)
  })

  it('emptying the field drops a quote still on its way, so the price stays 0', async () => {
    const { topup, pending } = setup()
    topup.amountField.value = 33
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    topup.amountField.value = ''
    pending[0].resolve(237.6)
    await settle()
    expect(topup.quotedPrice.value).toBe(0)
    expect(topup.quoting.value).toBe(false)
  })

  it('quotes nothing while nobody is signed in', async () => {
    const { topup, quote } = setup([], false)
    topup.amountField.value = 30
    await vi.advanceTimersByTimeAsync(QUOTE_DELAY_MS)
    expect(quote).not.toHaveBeenCalled()
  })
})
