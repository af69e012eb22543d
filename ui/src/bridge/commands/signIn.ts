// Sign-in: the session store calls these with an explicit session. The store imports this module,
// so nothing here may read the store.
import { invoke } from '../index'
import type { ApiSession, LoginResult, UserProfile } from '@/types'

export type { ApiSession, LoginResult, UserProfile }

export function loginWithAccount(apiBaseUrl: string, account: string, password: string): Promise<LoginResult> {
  return invoke<LoginResult>('login_with_account', { apiBaseUrl, account, password })
}

export function validateAuthToken(session: ApiSession): Promise<UserProfile> {
  return invoke<UserProfile>('validate_auth_token', {
    apiBaseUrl: session.apiBaseUrl,
    token: session.token,
    userId: session.userId,
  })
}
