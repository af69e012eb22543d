// How figures are written on screen. The commands send dollar figures and texts finished; the
// figures that a record carries in quota units (the stored profile's, the invite income) are
// shown in US dollars at QUOTA_PER_USD units to the dollar, converted here only. A figure that is
// missing or not finite is written as 0, so a half-loaded record never shows "NaN".

export const QUOTA_PER_USD = 500000

// The interface's language, whatever the system's locale is.
const INTERFACE_LOCALE = 'zh-CN'

function finite(value: number | null | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

/**
 * Fixed decimals, e.g. fixed(1.005, 2) === "1.00" (the platform's rounding). A value that rounds
 * to zero shows no sign: a debt of a tenth of a cent is "0.00", not "-0.00".
 */
export function fixed(value: number | null | undefined, digits: number): string {
  const text = finite(value).toFixed(digits)
  return Number(text) === 0 ? text.replace('-', '') : text
}

/** Quota units in US dollars; none counts as 0. */
export function quotaToUsd(quota: number | null | undefined): number {
  return finite(quota) / QUOTA_PER_USD
}

/** "$" and two decimals: formatUsd(4.5) === "$4.50". */
export function formatUsd(amount: number | null | undefined): string {
  return `$${fixed(amount, 2)}`
}

/** Quota units as "$" and two decimals: formatQuotaUsd(123456789) === "$246.91". */
export function formatQuotaUsd(quota: number | null | undefined): string {
  return formatUsd(quotaToUsd(quota))
}

/** "¥" and two decimals. */
export function formatCny(amount: number | null | undefined): string {
  return `¥${fixed(amount, 2)}`
}

/**
 * A count or amount with the interface's (zh-CN) digit grouping, e.g. 1234567 → "1,234,567".
 * `maxFractionDigits` caps the decimals (the platform default is 3). The locale is named, as for
 * dates: the system's own (a C or POSIX locale groups nothing) must not change the figures.
 */
export function formatGrouped(value: number | null | undefined, maxFractionDigits?: number): string {
  const options = maxFractionDigits === undefined ? undefined : { maximumFractionDigits: maxFractionDigits }
  return finite(value).toLocaleString(INTERFACE_LOCALE, options)
}

/** A percentage with two decimals: formatPercent(99.5) === "99.50%". */
export function formatPercent(rate: number | null | undefined): string {
  return `${fixed(rate, 2)}%`
}

/** Milliseconds as seconds with two decimals: formatLatency(1234) === "1.23 s". */
export function formatLatency(ms: number | null | undefined): string {
  return `${fixed(finite(ms) / 1000, 2)} s`
}

/** Tokens per second with one decimal: formatThroughput(12.34) === "12.3 t/s". */
export function formatThroughput(tps: number | null | undefined): string {
  return `${fixed(tps, 1)} t/s`
}

/** Hour and minute on the 24-hour clock, both two digits: "09:05". */
export function formatClock(date: Date): string {
  return date.toLocaleTimeString(INTERFACE_LOCALE, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
}

/** Unix seconds as local month/day hour:minute without year, "05/17 14:03"; `missing` for 0 or none. */
export function formatMonthDayTime(seconds: number | null | undefined, missing: string): string {
  if (!finite(seconds)) return missing
  return new Date(finite(seconds) * 1000).toLocaleString(INTERFACE_LOCALE, {
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  })
}

/** Unix seconds as a local date and time in the zh-CN style; `missing` for 0 or none. */
export function formatDateTime(seconds: number | null | undefined, missing: string): string {
  if (!finite(seconds)) return missing
  return new Date(finite(seconds) * 1000).toLocaleString(INTERFACE_LOCALE, { hourCycle: 'h23' })
}

/** Bytes in steps of 1024: "1023 B", "1.0 KB", "1.0 MB" (one decimal, rounded to nearest). */
export function formatBytes(size: number | null | undefined): string {
  const bytes = finite(size)
  if (bytes < 1024) return `${Math.round(bytes)} B`
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / 1048576).toFixed(1)} MB`
}
