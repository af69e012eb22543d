// Figures of the balance window.
import { formatClock } from '@/lib/format'

export const REFRESH_PERIOD_MS = 300_000
export const NEVER_UPDATED = '同步中'

/** The time of the last update attempt, or "同步中" before the first one. */
export function updateTimeText(moment: Date | null): string {
  return moment ? formatClock(moment) : NEVER_UPDATED
}
