// The account's API keys and their groups.
import { withSession } from './session'

export interface TokenSummary {
  id: string
  name: string
  /** As the gateway lists it: often masked (contains "*"), empty when it gives none. */
  key: string
  key_masked: string
  group: string | null
  cross_group_retry: boolean | null
  status: string | null
  quota: number | null
  used: number | null
}

export interface TokenListResult {
  endpoint: string
  tokens: TokenSummary[]
}

export interface TokenGroup {
  id: string
  name: string
  description: string | null
  ratio: string | null
}

export interface TokenGroupsResult {
  endpoint: string
  groups: TokenGroup[]
}

export function listApiTokens(): Promise<TokenListResult> {
  return withSession<TokenListResult>('list_api_tokens')
}

export function listTokenGroups(): Promise<TokenGroupsResult> {
  return withSession<TokenGroupsResult>('list_token_groups')
}

/** `group` absent or empty lets the gateway choose. The result's `key` is the full key. */
export function createApiToken(name: string, group?: string | null): Promise<TokenSummary> {
  return withSession<TokenSummary>('create_api_token', { name, group: group ?? null })
}

export function updateApiTokenName(tokenId: string, name: string): Promise<TokenSummary> {
  return withSession<TokenSummary>('update_api_token_name', { tokenId, name })
}

export function updateApiTokenGroup(tokenId: string, group: string): Promise<TokenSummary> {
  return withSession<TokenSummary>('update_api_token_group', { tokenId, group })
}

export async function deleteApiToken(tokenId: string): Promise<void> {
  await withSession<null>('delete_api_token', { tokenId })
}

/** The key's full text. */
export function getApiTokenKey(tokenId: string): Promise<string> {
  return withSession<string>('get_api_token_key', { tokenId })
}
