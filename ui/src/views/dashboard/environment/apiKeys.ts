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

/**
 * The group list that every key's selector shares: the listed groups with a usable id, in list
 * order, built once per group list. A row renders the whole list only while its selector is in
 * use (see `groupOptions`); at rest it needs only its chosen entry (`chosenGroupOption`), so the
 * dialog's cost grows with keys plus groups, never with their product.
 */
export interface SharedGroups {
  options: GroupOption[]
  textById: Map<string, string>
}

export function sharedGroups(groups: readonly GroupLike[]): SharedGroups {
  const options: GroupOption[] = []
  const textById = new Map<string, string>()
  for (const g of groups) {
    const value = normalizeGroupId(g.id)
    if (value === '') continue
    const text = groupOptionText(g)
    options.push({ value, text })
    if (!textById.has(value)) textById.set(value, text)
  }
  return { options, textById }
}

function defaultOption(isLoadingGroups: boolean): GroupOption {
  return { value: '', text: isLoadingGroups ? '读取中...' : '默认' }
}

/** The options of one key's group selector, the default entry first. */
export function groupOptions(token: TokenLike, shared: SharedGroups, isLoadingGroups: boolean): GroupOption[] {
  const own = normalizeGroupId(token.group)
  const options = [defaultOption(isLoadingGroups)]
  if (own !== '' && !shared.textById.has(own)) options.push({ value: own, text: own })
  return options.concat(shared.options)
}

/** The entry a key's selector shows while nobody uses it. */
export function chosenGroupOption(token: TokenLike, shared: SharedGroups, isLoadingGroups: boolean): GroupOption {
  const own = normalizeGroupId(token.group)
  if (own === '') return defaultOption(isLoadingGroups)
  return { value: own, text: shared.textById.get(own) ?? own }
}

export function deleteButtonText(tokenId: string, pendingDeleteTokenId: string | null, deletingTokenId: string | null): string {
  if (deletingTokenId === tokenId) return '删除中'
  if (pendingDeleteTokenId === tokenId) return '确认删除'
  return '删除'
}
