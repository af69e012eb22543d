import { describe, expect, it } from 'vitest'
import { backupDetail, backupDetailParts, isDraftDirty } from './configFiles'

// Local times built from their parts, so the table holds in any time zone.
const local = (mo: number, d: number, h: number, mi: number) => new Date(2026, mo - 1, d, h, mi, 42).getTime() / 1000

describe('backup entry line', () => {
  it.each<[number, number, string]>([
    [local(5, 17, 14, 3), 0, '05/17 14:03 · 0 B'],
    [local(1, 2, 0, 5), 1023, '01/02 00:05 · 1023 B'],
    [local(12, 31, 23, 59), 1024, '12/31 23:59 · 1.0 KB'],
    [local(7, 4, 9, 30), 1536, '07/04 09:30 · 1.5 KB'],
    [local(7, 4, 9, 30), 1048575, '07/04 09:30 · 1024.0 KB'],
    [local(7, 4, 9, 30), 1048576, '07/04 09:30 · 1.0 MB'],
    [local(7, 4, 9, 30), 3 * 1048576 + 524288, '07/04 09:30 · 3.5 MB'],
    [0, 2048, '未知时间 · 2.0 KB'],
  ])('created %d, %d bytes', (createdAt, size, expected) => {
    expect(backupDetail({ created_at: createdAt, size })).toBe(expected)
    // The dialog shows the size apart, so that it is never the part that is cut.
    expect(backupDetailParts({ created_at: createdAt, size })).toEqual(expected.split(' · '))
  })
})

describe('unsaved edits', () => {
  it.each<[string, { path: string; content: string } | null, string, boolean]>([
    ['no file shown', null, 'text', false],
    ['the loaded text', { path: 'p', content: 'a = 1\n' }, 'a = 1\n', false],
    ['changed text', { path: 'p', content: 'a = 1\n' }, 'a = 2\n', true],
    ['only a final newline removed', { path: 'p', content: 'a = 1\n' }, 'a = 1', true],
  ])('%s', (_case, view, draft, dirty) => {
    expect(isDraftDirty(view, draft)).toBe(dirty)
  })
})
