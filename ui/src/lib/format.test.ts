import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  QUOTA_PER_USD,
  fixed,
  formatBytes,
  formatClock,
  formatCny,
  formatDateTime,
  formatGrouped,
  formatLatency,
  formatMonthDayTime,
  formatPercent,
  formatQuotaUsd,
  formatThroughput,
  formatUsd,
  quotaToUsd,
} from './format'

// Local times built from their parts, so the tables hold in any time zone.
const local = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi).getTime() / 1000

describe('amounts', () => {
  it.each<[number | null | undefined, string]>([
    [123456789, '$246.91'],
    [500000, '$1.00'],
    [2500000, '$5.00'],
    [1, '$0.00'],
    [0, '$0.00'],
    [null, '$0.00'],
    [undefined, '$0.00'],
    [NaN, '$0.00'],
    [-1000000, '$-2.00'],
    [-1, '$0.00'],
    [-2500, '$-0.01'],
    [6172840000, '$12345.68'],
    [617283945000, '$1234567.89'],
  ])('quota %s shows %s', (quota, expected) => {
    expect(formatQuotaUsd(quota)).toBe(expected)
  })

  it('converts at 500000 units to the dollar', () => {
    expect(QUOTA_PER_USD).toBe(500000)
    expect(quotaToUsd(750000)).toBe(1.5)
    expect(quotaToUsd(null)).toBe(0)
  })

  it.each<[(v: number) => string, number, string]>([
    [formatUsd, 4.5, '$4.50'],
    [formatUsd, 0.005, '$0.01'],
    [formatCny, 68, '¥68.00'],
    [formatCny, 7.256, '¥7.26'],
    [formatPercent, 99.5, '99.50%'],
    [formatPercent, 0, '0.00%'],
    [formatPercent, 94.999, '95.00%'],
    [formatLatency, 1234, '1.23 s'],
    [formatLatency, 0, '0.00 s'],
    [formatLatency, 85, '0.09 s'],
    [formatThroughput, 12.34, '12.3 t/s'],
    [formatThroughput, 0, '0.0 t/s'],
  ])('%o of %s', (format, value, expected) => {
    expect(format(value)).toBe(expected)
  })

  it.each<[number, number, string]>([
    [-0.001, 2, '0.00'],
    [-0.04, 1, '0.0'],
    [-0, 2, '0.00'],
    [-0.005, 2, '-0.01'],
    [-12.345, 1, '-12.3'],
  ])('fixed(%s, %s) is %s: no sign on a zero', (value, digits, expected) => {
    expect(fixed(value, digits)).toBe(expected)
  })

  it('writes missing figures as zero', () => {
    expect(fixed(undefined, 1)).toBe('0.0')
    expect(fixed(Infinity, 2)).toBe('0.00')
    expect(formatGrouped(null)).toBe('0')
  })
})

describe('digit grouping', () => {
  // What a system with a C or POSIX locale gives for figures formatted without a named locale:
  // no grouping at all ("48213").
  const SYSTEM_LOCALE = 'en-US-u-va-posix'
  beforeEach(() => {
    const toLocale = Number.prototype.toLocaleString
    vi.spyOn(Number.prototype, 'toLocaleString').mockImplementation(function (this: number, locales, options) {
      return toLocale.call(this, locales ?? SYSTEM_LOCALE, options)
    })
    const NumberFormat = Intl.NumberFormat
    vi.spyOn(Intl, 'NumberFormat').mockImplementation(((locales?: Intl.LocalesArgument, options?: Intl.NumberFormatOptions) =>
      new NumberFormat(locales ?? SYSTEM_LOCALE, options)) as typeof Intl.NumberFormat)
  })
  afterEach(() => {
    vi.restoreAllMocks()
  })

  it('the stand-in system locale groups nothing', () => {
    expect((48213).toLocaleString()).toBe('48213')
  })

  it.each<[number | null, string, number?]>([
    [48213, '48,213'],
    [1234567, '1,234,567'],
    [999, '999'],
    [1000, '1,000'],
    [-2500000, '-2,500,000'],
    [1234.5678, '1,234.57', 2],
    [12.5, '12.5', 2],
    [0.1234, '0.123'],
    [null, '0'],
  ])('%s gives %s under any system locale', (value, expected, digits) => {
    expect(formatGrouped(value, digits)).toBe(expected)
  })
})

describe('times', () => {
  it.each<[Date, string]>([
    [new Date(2026, 0, 2, 9, 5), '09:05'],
    [new Date(2026, 0, 2, 0, 0), '00:00'],
    [new Date(2026, 0, 2, 23, 59), '23:59'],
  ])('clock of %s', (date, expected) => {
    expect(formatClock(date)).toBe(expected)
  })

  it.each<[number | null | undefined, string]>([
    [local(2026, 5, 17, 14, 3), '05/17 14:03'],
    [local(2026, 1, 2, 0, 5), '01/02 00:05'],
    [0, '未知时间'],
    [null, '未知时间'],
    [undefined, '未知时间'],
  ])('month, day and time of %s', (seconds, expected) => {
    expect(formatMonthDayTime(seconds, '未知时间')).toBe(expected)
  })

  it('writes a full date and time, or the missing text', () => {
    expect(formatDateTime(local(2026, 5, 17, 14, 3), '时间未知')).toBe('2026/5/17 14:03:00')
    expect(formatDateTime(0, '时间未知')).toBe('时间未知')
    expect(formatDateTime(null, '时间未知')).toBe('时间未知')
  })
})

describe('formatBytes', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('%d bytes', (size, expected) => {
    expect(formatBytes(size)).toBe(expected)
  })
})
