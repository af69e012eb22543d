// Figures of the balance window.
import { formatClock } from '@/lib/format'

export const REFRESH_PERIOD_MS = 300_000
export const NEVER_UPDATED = '同步中'

/** The time of the last update attempt, or "同步中" before the first one. */
export function updateTimeText(moment: Date | null): string {
  return moment ? formatClock(moment) : NEVER_UPDATED
}

/** The smallest type the amount shrinks to (px): still read at a glance in the 196 × 78 window. */
const AMOUNT_MIN_PX = 12

/**
 * Sizes the amount's type to its box: the style sheet's size when it fits, else the largest size
 * down to AMOUNT_MIN_PX at which it does. Returns whether the whole text fits.
 */
export function fitAmountSize(el: HTMLElement, minPx = AMOUNT_MIN_PX): boolean {
  el.style.fontSize = ''
  const full = parseFloat(getComputedStyle(el).fontSize)
  if (!(full > 0) || el.clientWidth === 0) return true
  let size = full
  // The width follows the size nearly in proportion; a few rounds settle the letter spacing and
  // the rounding of the glyphs' advances.
  for (let round = 0; round < 6 && el.scrollWidth > el.clientWidth && size > minPx; round++) {
    size = Math.max(minPx, Math.floor(((size * el.clientWidth) / el.scrollWidth) * 10) / 10 - (round > 0 ? 0.5 : 0))
    el.style.fontSize = `${size}px`
  }
  return el.scrollWidth <= el.clientWidth
}
