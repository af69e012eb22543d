// What the start of the interface reads of the saved sign-in before anything else has loaded:
// plain storage, no session state, so the first-frame script can take it without the interface.
import { readStorage } from '@/lib/storage'

export const AUTH_STORAGE_KEY = 'monitor.auth'
export const LAST_ACCOUNT_KEY = 'monitor.lastLoginAccount'
export const LAST_EMAIL_KEY = 'monitor.lastLoginEmail'

export function readLastLoginAccount(): string {
  const account = readStorage(LAST_ACCOUNT_KEY)
  if (account !== null) return account
  return readStorage(LAST_EMAIL_KEY) ?? ''
}

/** Whether a saved sign-in waits to be checked at start (read without checking it). */
export function hasSavedSession(): boolean {
  return Boolean(readStorage(AUTH_STORAGE_KEY))
}
