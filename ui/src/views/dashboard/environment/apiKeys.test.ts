import { describe, expect, it } from 'vitest'
import {
  chosenGroupOption,
  deleteButtonText,
  groupOptions,
  isFullKey,
  maskKey,
  normalizeGroupId,
  preferredGroup,
  sharedGroups,
  targetNameOf,
  type GroupLike,
  type TokenLike,
} from './apiKeys'

const g = (id: string, name = id, ratio: string | null = null): GroupLike => ({ id, name, ratio })
const token = (group: string | null): TokenLike => ({ id: '1', name: 'k', key: '', key_masked: '按需读取', group })

describe('key masking', () => {
  it.each<[string, string]>([
    ['', ''],
    ['abc', '***'],
    ['sk-1234567', '**********'],
    ['sk-12345678', 'sk-1...5678'],
    ['  sk-abcdefghijklmnop  ', 'sk-a...mnop'],
    ['密钥一二三四五六七八九十', '密钥一二...七八九十'],
  ])('%j', (key, masked) => {
    expect(maskKey(key)).toBe(masked)
  })

  it.each<[string | null, boolean]>([
    ['sk-full', true],
    ['sk-1...5678', true],
    ['sk-12****5678', false],
    ['', false],
    [null, false],
  ])('full key %j: %s', (key, full) => {
    expect(isFullKey(key)).toBe(full)
  })
})

describe('groups', () => {
  it.each<[string | null | undefined, string]>([
    ['default', ''],
    ['  default ', ''],
    ['Default', 'Default'],
    ['', ''],
    ['   ', ''],
    [null, ''],
    [undefined, ''],
    [' plus/team ', 'plus/team'],
  ])('normalised %j is %j', (id, expected) => {
    expect(normalizeGroupId(id)).toBe(expected)
  })

  it.each<[string, GroupLike[], string]>([
    ['plus/team among others', [g('default'), g('vip'), g('plus/team')], 'plus/team'],
    ['the first usable group otherwise', [g('default'), g('vip'), g('zeta')], 'vip'],
    ['only the default group', [g('default')], ''],
    ['no groups', [], ''],
    ['blank ids dropped', [g('  '), g(' pro ')], 'pro'],
  ])('new keys go to %s', (_case, groups, expected) => {
    expect(preferredGroup(groups)).toBe(expected)
  })

  it.each<[string, TokenLike, GroupLike[], boolean, [string, string][]]>([
    ['the default entry while loading', token(null), [], true, [['', '读取中...']]],
    ['listed groups with names and ratios, default dropped', token('vip'),
      [g('default'), g('plus/team', '团队', '0.8'), g('vip', 'vip'), g('cheap', ' ', '0.5')], false,
      [['', '默认'], ['plus/team', 'plus/team · 团队 · 0.8'], ['vip', 'vip'], ['cheap', 'cheap · 0.5']]],
    ['a key in an unlisted group shows it first', token(' legacy '), [g('vip')], false,
      [['', '默认'], ['legacy', 'legacy'], ['vip', 'vip']]],
    ['a key in the default group adds nothing', token('default'), [g('vip')], false, [['', '默认'], ['vip', 'vip']]],
    ['failed group list: the key keeps its own group', token('plus/team'), [], false, [['', '默认'], ['plus/team', 'plus/team']]],
  ])('selector: %s', (_case, t, groups, loading, expected) => {
    const shared = sharedGroups(groups)
    const options = groupOptions(t, shared, loading)
    expect(options.map((o) => [o.value, o.text])).toEqual(expected)
    // At rest the selector holds only its chosen entry, the same one the full list has.
    const chosen = options.find((o) => o.value === normalizeGroupId(t.group))
    expect(chosenGroupOption(t, shared, loading)).toEqual(chosen)
  })

  it('builds the group list once for all keys, so rows cost nothing per group at rest', () => {
    const groups = Array.from({ length: 2000 }, (_, i) => g(`g${i}`, `组 ${i}`, '1'))
    const shared = sharedGroups(groups)
    expect(shared.options).toHaveLength(2000)
    const options = groupOptions(token('g1999'), shared, false)
    expect(options).toHaveLength(2001)
    // The rows' lists share the group entries rather than building their own.
    expect(options[1]).toBe(shared.options[0])
    expect(chosenGroupOption(token('g1999'), shared, false)).toEqual({ value: 'g1999', text: 'g1999 · 组 1999 · 1' })
  })
})

describe('texts', () => {
  it.each<[string | null, string]>([
    ['claude', 'Claude Code'],
    ['codex', 'Codex CLI'],
    ['codex_app', 'Codex App'],
    ['node', ''],
    [null, ''],
  ])('target %j is %j', (tool, name) => {
    expect(targetNameOf(tool)).toBe(name)
  })

  // The two-click delete: nothing marked, this key marked, another key marked, this key deleting.
  it.each<[string | null, string | null, string]>([
    [null, null, '删除'],
    ['a', null, '确认删除'],
    ['b', null, '删除'],
    ['a', 'a', '删除中'],
    [null, 'b', '删除'],
  ])('delete button with mark %j and deleting %j', (pending, deleting, expected) => {
    expect(deleteButtonText('a', pending, deleting)).toBe(expected)
  })
})
