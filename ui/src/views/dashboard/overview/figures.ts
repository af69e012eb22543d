// What the overview computes from the usage and performance summaries: the sparkline, the days
// estimate, the health tiers and the two columns of top models.
import type { PerfHealthModel, UsageSummary } from '@/bridge/commands'

export type HealthTier = 'good' | 'warning' | 'danger'

// The native side writes non-finite floats as null; everything shown counts them as 0.
export function finite(value: number | null | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

const CHART_WIDTH = 240
const CHART_BASELINE = 58
const CHART_HEIGHT = 48
const EMPTY_SERIES = 12

/**
 * The polyline's points in the 240 × 64 view box: "x,y" pairs, one decimal, joined by blanks. The
 * largest value touches y = 10 and 0 lies on the baseline y = 58; amounts below zero (refunds)
 * move the baseline's place up so that the lowest one lies on y = 58, and every point stays in
 * the box.
 */
export function sparklinePoints(summary: UsageSummary | null): string {
  const points = summary?.points ?? []
  const values = points.length > 0 ? points.map((p) => finite(p.amount_usd)) : new Array<number>(EMPTY_SERIES).fill(0)
  const n = values.length
  // Never below one cent, so an all-zero day stays a flat line instead of dividing by zero.
  const top = Math.max(...values, 0.01)
  const bottom = Math.min(...values, 0)
  const span = top - bottom
  return values
    .map((v, i) => {
      const x = n === 1 ? CHART_WIDTH : (i / (n - 1)) * CHART_WIDTH
      const share = (v - bottom) / span
      // Only a span beyond the largest double gives no share; such a point sits on the baseline.
      const y = CHART_BASELINE - (Number.isFinite(share) ? Math.min(Math.max(share, 0), 1) : 0) * CHART_HEIGHT
      return `${x.toFixed(1)},${y.toFixed(1)}`
    })
    .join(' ')
}

/**
 * Whole days the balance lasts at the last 24 hours' spend; null without any spend (a day of net
 * refunds spends nothing either). A balance at or below zero lasts 0 days, never fewer.
 */
export function daysEstimate(balanceUsd: number, spendUsd: number): number | null {
  if (!(spendUsd > 0)) return null
  if (!(balanceUsd > 0)) return 0
  const days = Math.floor(balanceUsd / spendUsd)
  return Number.isFinite(days) ? days : null
}

/** "~N 天" for an estimate of at least one day, else "--". */
export function daysEstimateText(estimate: number | null): string {
  return estimate !== null && estimate > 0 ? `~${estimate} 天` : '--'
}

export function healthTier(rate: number): HealthTier {
  if (rate >= 99) return 'good'
  if (rate >= 95) return 'warning'
  return 'danger'
}

/** Rows 1–3 on the left, 4–6 on the right; anything further is not shown. */
export function topModelColumns(models: readonly PerfHealthModel[] | undefined): [PerfHealthModel[], PerfHealthModel[]] {
  const list = models ?? []
  return [list.slice(0, 3), list.slice(3, 6)]
}
