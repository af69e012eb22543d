// Rules of the API key dialog that compute something: names, masking, groups, button texts.

export interface TokenLike {
  id: string
  name: string
  key: string
  key_masked: string
  group: string | null
}

export interface GroupLike {
  id: string
  name: string
  ratio: string | null
}

export interface GroupOption {
  value: string
  text: string
}

/** The display name of a configuration target. */
export function targetNameOf(tool: string | null | undefined): string {
  switch (tool) {
    case 'claude':
      return 'Claude Code'
    case 'codex':
      return 'Codex CLI'
    case 'codex_app':
      return 'Codex App'
    default:
      return ''
  }
}

/** A group id as the dialog compares it: trimmed, with `default` counting as none. */
export function normalizeGroupId(id: string | null | undefined): string {
  const trimmed = (id ?? '').trim()
  return trimmed === 'default' ? '' : trimmed
}

/** The key for display: up to ten characters become as many "*", longer ones keep 4 + 4. */
export function maskKey(key: string): string {
  const k = key.trim()
  const chars = Array.from(k)
  if (chars.length <= 10) return '*'.repeat(chars.length)
  return `${chars.slice(0, 4).join('')}...${chars.slice(-4).join('')}`
}

/** A key's text is usable as it stands when it is not empty and not a masked form. */
export function isFullKey(key: string | null | undefined): key is string {
  return !!key && !key.includes('*')
}

/** The group a new key is created in: plus/team when offered, else the first usable group. */
export function preferredGroup(groups: readonly GroupLike[]): string {
  const ids = groups.map((g) => normalizeGroupId(g.id)).filter((id) => id !== '')
  if (ids.includes('plus/team')) return 'plus/team'
  return ids[0] ?? ''
}

export function groupOptionText(group: GroupLike): string {
  const id = normalizeGroupId(group.id)
  const name = (group.name ?? '').trim()
  let text = name !== '' && name !== id ? `${id} · ${name}` : id
  if (group.ratio) text += ` · ${group.ratio}`
  return text
}

/** The options of one key's group selector, the default entry first. */
export function groupOptions(token: TokenLike, groups: readonly GroupLike[], isLoadingGroups: boolean): GroupOption[] {
  const options: GroupOption[] = [{ value: '', text: isLoadingGroups ? '读取中...' : '默认' }]
  const own = normalizeGroupId(token.group)
  const listed = groups.filter((g) => normalizeGroupId(g.id) !== '')
  if (own !== '' && !listed.some((g) => normalizeGroupId(g.id) === own)) {
    options.push({ value: own, text: own })
  }
  for (const g of listed) options.push({ value: normalizeGroupId(g.id), text: groupOptionText(g) })
  return options
}

export function deleteButtonText(tokenId: string, pendingDeleteTokenId: string | null, deletingTokenId: string | null): string {
  if (deletingTokenId === tokenId) return '删除中'
  if (pendingDeleteTokenId === tokenId) return '确认删除'
  return '删除'
}
