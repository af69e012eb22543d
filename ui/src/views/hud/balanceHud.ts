// Figures of the balance window.
export const QUOTA_PER_USD = 500000
export const REFRESH_PERIOD_MS = 300_000
export const NEVER_UPDATED = '同步中'

/** The balance in dollars with two decimals, from the user record's quota units. */
export function balanceText(quota: number | null | undefined): string {
  const units = typeof quota === 'number' && Number.isFinite(quota) ? quota : 0
  return (units / QUOTA_PER_USD).toFixed(2)
}

const clock = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })

/** The time of the last update as 24-hour "HH:mm", or "同步中" before the first one. */
export function updateTimeText(moment: Date | null): string {
  return moment ? clock.format(moment) : NEVER_UPDATED
}
