import { describe, expect, it } from 'vitest'
import type { PerfHealthModel, UsageSummary } from '@/bridge/commands'
import { daysEstimate, daysEstimateText, healthTier, sparklinePoints, topModelColumns } from './figures'

const summary = (amounts: Array<number | null>): UsageSummary => ({
  total_quota: 0,
  total_amount_usd: 0,
  // null stands for what the native side writes in place of a non-finite amount.
  points: amounts.map((amount, i) => ({ start_timestamp: i, end_timestamp: i + 1, quota: 0, amount_usd: amount as number })),
})

const flatTwelve = Array.from({ length: 12 }, (_, i) => `${((i / 11) * 240).toFixed(1)},58.0`).join(' ')

describe('sparklinePoints', () => {
  it.each([
    ['no summary: twelve zeros on the baseline', null, flatTwelve],
    ['a summary without points counts as no summary', summary([]), flatTwelve],
    ['one point stands at the right edge', summary([2]), '240.0,10.0'],
    ['one zero point stays on the baseline', summary([0]), '240.0,58.0'],
    ['all zeros scale against one cent and stay flat', summary(new Array(12).fill(0)), flatTwelve],
    ['a tiny spend below one cent is scaled against one cent', summary([0.005, 0]), '0.0,34.0 240.0,58.0'],
    ['mixed: the largest touches the top, zero the baseline', summary([0, 1, 4, 2]), '0.0,58.0 80.0,46.0 160.0,10.0 240.0,34.0'],
    ['a value the native side could not write counts as zero', summary([null, 3]), '0.0,58.0 240.0,10.0'],
    ['a refund: the lowest lies on the baseline, zero above it', summary([-2, 0, 6]), '0.0,58.0 120.0,46.0 240.0,10.0'],
    ['only refunds: the highest comes within a cent of the top', summary([-1, -4]), '0.0,22.1 240.0,58.0'],
    ['one refund alone', summary([-5]), '240.0,58.0'],
  ])('%s', (_name, input, expected) => {
    expect(sparklinePoints(input)).toBe(expected)
  })

  it.each([
    ['large refunds beside a tiny spend', [-1e6, 0.001, -3, 250]],
    ['amounts at the ends of the double range', [-Number.MAX_VALUE, Number.MAX_VALUE, 0]],
    ['a huge spend beside a tiny refund', [Number.MAX_VALUE, -Number.MIN_VALUE]],
  ])('keeps every point inside the chart: %s', (_name, amounts) => {
    for (const pair of sparklinePoints(summary(amounts)).split(' ')) {
      const [x, y] = pair.split(',').map(Number)
      expect(x).toBeGreaterThanOrEqual(0)
      expect(x).toBeLessThanOrEqual(240)
      expect(y).toBeGreaterThanOrEqual(10)
      expect(y).toBeLessThanOrEqual(58)
    }
  })

  it('writes every coordinate with one decimal', () => {
    expect(sparklinePoints(summary([1, 2, 3]))).toBe('0.0,42.0 120.0,26.0 240.0,10.0')
    expect(sparklinePoints(summary([1, 3, 3, 3, 3, 3, 3]))).toMatch(/^0\.0,42\.0 40\.0,10\.0 /)
  })
})

describe('days estimate', () => {
  it.each([
    [10, 3, 3, '~3 天'],
    [10, 0, null, '--'],
    [0, 5, 0, '--'],
    [2.5, 3, 0, '--'],
    [100, 0.5, 200, '~200 天'],
    [3, 3, 1, '~1 天'],
    // Owing money lasts no day at all, whatever the spend.
    [-0.3, 5, 0, '--'],
    [-120, 0.5, 0, '--'],
    [-10, 0, null, '--'],
    // A day of net refunds is no spend: no estimate, and never a sign flipped into days.
    [10, -3, null, '--'],
    [-10, -3, null, '--'],
    [Number.MAX_VALUE, Number.MIN_VALUE, null, '--'],
  ])('balance %s against spend %s', (balance, spend, estimate, shown) => {
    expect(daysEstimate(balance, spend)).toBe(estimate)
    expect(daysEstimateText(daysEstimate(balance, spend))).toBe(shown)
  })
})

describe('healthTier', () => {
  it.each([
    [100, 'good'],
    [99, 'good'],
    [98.99, 'warning'],
    [95, 'warning'],
    [94.99, 'danger'],
    [0, 'danger'],
    [Number.NaN, 'danger'],
  ])('%s%% is %s', (rate, tier) => {
    expect(healthTier(rate)).toBe(tier)
  })
})

describe('topModelColumns', () => {
  const models = (n: number): PerfHealthModel[] =>
    Array.from({ length: n }, (_, i) => ({ model_name: `m${i + 1}`, success_rate: 99, avg_latency_ms: 100, avg_tps: 10 }))
  const names = (columns: [PerfHealthModel[], PerfHealthModel[]]) => columns.map((c) => c.map((m) => m.model_name))

  it.each([
    [0, [[], []]],
    [2, [['m1', 'm2'], []]],
    [4, [['m1', 'm2', 'm3'], ['m4']]],
    [6, [['m1', 'm2', 'm3'], ['m4', 'm5', 'm6']]],
    [7, [['m1', 'm2', 'm3'], ['m4', 'm5', 'm6']]],
  ])('%s models', (n, expected) => {
    expect(names(topModelColumns(models(n)))).toEqual(expected)
  })

  it('has two empty columns without a summary', () => {
    expect(topModelColumns(undefined)).toEqual([[], []])
  })
})
