// The session triple (apiBaseUrl, token, userId) that gateway commands take from the signed-in
// session at the moment of the call. The triple comes first in the arguments: the native side
// decodes it before any other argument.
import { invoke } from '../index'
import { useAuthSession } from '@/stores/authSession'
import type { ApiSession } from '@/types'

/** The rejection of a gateway command called while nobody is signed in. */
export const NOT_SIGNED_IN = '尚未登录，请先登录。'

/** The session triple of the signed-in account; throws NOT_SIGNED_IN without one. */
export function currentApiSession(): ApiSession {
  const auth = useAuthSession().auth.value
  if (!auth) throw NOT_SIGNED_IN
  return { apiBaseUrl: auth.apiBaseUrl, token: auth.token, userId: auth.userId }
}

export async function withSession<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(cmd, { ...currentApiSession(), ...args })
}
