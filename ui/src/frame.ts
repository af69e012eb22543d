import type { LocationQuery, RouteRecordNameGeneric } from 'vue-router'
import type { UserProfile } from '@/types'

export type NavId = 'overview' | 'wallet' | 'environment' | 'support'

export const NAV_ITEMS: ReadonlyArray<{ id: NavId; label: string }> = [
  { id: 'overview', label: '总览' },
  { id: 'wallet', label: '钱包' },
  { id: 'environment', label: '环境' },
  { id: 'support', label: '客服' },
]

function isNavId(value: unknown): value is NavId {
  return NAV_ITEMS.some((item) => item.id === value)
}

export function activeNavId(routeName: RouteRecordNameGeneric | null | undefined, query: LocationQuery): NavId {
  if (routeName === 'wallet') return 'wallet'
  return isNavId(query.section) ? query.section : 'overview'
}

export function accountName(user: Partial<UserProfile> | null | undefined): string {
  for (const candidate of [user?.display_name, user?.username, user?.email]) {
    if (typeof candidate === 'string' && candidate.trim() !== '') return candidate
  }
  return '当前账号'
}

export function avatarLetter(name: string): string {
  const first = Array.from(name)[0] ?? ''
  return first.toUpperCase()
}
