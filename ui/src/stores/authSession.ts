import { nextTick, ref, shallowRef } from 'vue'
import { protectText, unprotectText } from '@/bridge'
import { loginWithAccount, validateAuthToken } from '@/bridge/commands/signIn'
import { DEFAULT_API_BASE_URL } from '@/config'
import { errorText } from '@/lib/errors'
import { readStorage, removeStorage, writeStorage } from '@/lib/storage'
import { normalizeBaseUrl } from '@/lib/url'
import {
  AUTH_STORAGE_KEY,
  LAST_ACCOUNT_KEY,
  LAST_EMAIL_KEY,
  hasSavedSession,
  readLastLoginAccount,
} from '@/stores/savedLogin'
import type { LoginResult, UserProfile } from '@/types'

export { DEFAULT_API_BASE_URL }

export { AUTH_STORAGE_KEY, LAST_ACCOUNT_KEY, LAST_EMAIL_KEY, hasSavedSession, readLastLoginAccount }

// Marks a saved token that went through the shell's data protection. A token without it is a clear
// token from an older record: accepted once, and saved protected after it validates.
export const PROTECTED_TOKEN_PREFIX = 'qv-protected:'

export const STARTUP_CHECK_FAILED = '本地令牌已失效，请重新登录。'
export const REFRESH_FAILED = '授权令牌已失效，请重新登录。'
export const LOGIN_FAILED_FALLBACK = '登录失败，请稍后再试。'

// In memory `token` is the clear access token; further members of an older saved record ride along
// so that a rewrite keeps them.
export interface AuthSession {
  apiBaseUrl: string
  token: string
  userId: number
  user: UserProfile
  [member: string]: unknown
}

const apiBaseUrl = ref(DEFAULT_API_BASE_URL)
const auth = shallowRef<AuthSession | null>(null)
const error = ref('')
const isLoggingIn = ref(false)
const isCheckingToken = ref(true)

let pendingInitialization: Promise<void> | null = null
let initializationSettled = false
let pendingRefresh: Promise<boolean> | null = null
// Bumped whenever the signed-in identity changes (sign-in, sign-out, a lost session). A check that
// started under an older value settles without touching the state or the saved record.
let identityEpoch = 0
let latestLogin = 0
// Set while the store takes over a record another window saved; a refresh waits for it.
let pendingFollow: Promise<void> | null = null
// The saved text this window last read or wrote, and the record it holds with its token unsealed.
// A check that confirms the same record leaves the text alone: sealing gives a new text each time,
// and every other window would take a rewrite for a new session.
let lastSaved: { text: string; content: string } | null = null

function recordContent(record: AuthSession): string {
  return JSON.stringify(record)
}

// Remembers a saved text whose token was sealed; a clear token is never remembered, so the next
// check saves it sealed.
function rememberSaved(text: string, stored: Record<string, unknown>, record: AuthSession): void {
  const sealed = typeof stored.token === 'string' && stored.token.startsWith(PROTECTED_TOKEN_PREFIX)
  lastSaved = sealed ? { text, content: recordContent(record) } : null
}

function clearStoredSession(): void {
  lastSaved = null
  removeStorage(AUTH_STORAGE_KEY)
}

function isFilled(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '' && value !== 0 && value !== false
}

// The store's name for the shared address rule.
export const normalizeApiBaseUrl = normalizeBaseUrl

function rememberLoginAccount(account: string): void {
  const name = account.trim()
  if (name) writeStorage(LAST_ACCOUNT_KEY, name)
}

function parseStoredRecord(text: string): Record<string, unknown> | null {
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null
  const record = value as Record<string, unknown>
  const complete = ['apiBaseUrl', 'token', 'userId', 'user'].every((member) => isFilled(record[member]))
  return complete ? record : null
}

async function revealToken(stored: unknown): Promise<string | null> {
  if (typeof stored !== 'string') return null
  if (!stored.startsWith(PROTECTED_TOKEN_PREFIX)) return stored
  try {
    const clear = await unprotectText(stored.slice(PROTECTED_TOKEN_PREFIX.length))
    return typeof clear === 'string' && clear !== '' ? clear : null
  } catch {
    return null
  }
}

async function loadStoredSession(isCurrent: () => boolean): Promise<AuthSession | null> {
  const text = readStorage(AUTH_STORAGE_KEY)
  if (!text) return null
  const record = parseStoredRecord(text)
  if (!record) {
    clearStoredSession()
    return null
  }
  const token = await revealToken(record.token)
  if (token === null) {
    if (isCurrent()) clearStoredSession()
    return null
  }
  const session = { ...record, token } as AuthSession
  if (isCurrent()) rememberSaved(text, record, session)
  return session
}

// The saved text of a record, its token protected; null when protection is not available, in which
// case nothing is saved at all.
async function sealRecord(record: AuthSession): Promise<string | null> {
  try {
    const sealed = await protectText(record.token)
    if (typeof sealed !== 'string' || sealed === '') return null
    return JSON.stringify({ ...record, token: PROTECTED_TOKEN_PREFIX + sealed })
  } catch {
    return null
  }
}

// Saves the record and applies `commit` in one step, unless the identity changed meanwhile. A
// record that the saved text already holds is not written again.
async function storeSession(record: AuthSession, isCurrent: () => boolean, commit: () => void): Promise<boolean> {
  const content = recordContent(record)
  const unchanged = lastSaved !== null && lastSaved.content === content && readStorage(AUTH_STORAGE_KEY) === lastSaved.text
  if (unchanged) {
    if (!isCurrent()) return false
    commit()
    return true
  }
  const sealed = await sealRecord(record)
  if (!isCurrent()) return false
  if (sealed === null) {
    // A record we cannot protect is never written; an older one must not outlive this session.
    clearStoredSession()
  } else {
    lastSaved = writeStorage(AUTH_STORAGE_KEY, sealed) ? { text: sealed, content } : null
  }
  commit()
  return true
}

// Resolves with the validated record, or null when the check went stale; rejects when the gateway
// refused the token or could not be asked.
async function validateSession(record: AuthSession, isCurrent: () => boolean): Promise<AuthSession | null> {
  const profile: unknown = await validateAuthToken(record)
  if (typeof profile !== 'object' || profile === null) throw new Error('invalid profile')
  const user = profile as UserProfile
  const next: AuthSession = { ...record, user, userId: user.id }
  const applied = await storeSession(next, isCurrent, () => {
    auth.value = next
  })
  return applied ? next : null
}

function updateCheckingFlag(): void {
  isCheckingToken.value = !initializationSettled || pendingRefresh !== null
}

async function runInitialization(): Promise<void> {
  const epoch = identityEpoch
  const isCurrent = () => identityEpoch === epoch
  try {
    const record = await loadStoredSession(isCurrent)
    if (!record || !isCurrent()) return
    apiBaseUrl.value = String(record.apiBaseUrl)
    try {
      await validateSession(record, isCurrent)
    } catch {
      if (!isCurrent()) return
      clearStoredSession()
      error.value = STARTUP_CHECK_FAILED
    }
  } finally {
    initializationSettled = true
    updateCheckingFlag()
  }
}

// Every window keeps its own copy of the session and they share only the saved record. When another
// window signs out or in, this one follows without saving, so it never writes back a session that
// was removed or replaced there.
async function adoptSavedRecord(text: string | null, isCurrent: () => boolean): Promise<void> {
  const record = text ? parseStoredRecord(text) : null
  const token = record ? await revealToken(record.token) : null
  if (!isCurrent()) return
  if (text && record && token !== null) {
    apiBaseUrl.value = String(record.apiBaseUrl)
    auth.value = { ...record, token } as AuthSession
    rememberSaved(text, record, auth.value)
  } else {
    auth.value = null
    lastSaved = null
  }
}

function followOtherWindow(event: StorageEvent): void {
  if (event.key !== null && event.key !== AUTH_STORAGE_KEY) return
  if (event.storageArea !== null && event.storageArea !== window.localStorage) return
  identityEpoch += 1
  const epoch = identityEpoch
  pendingRefresh = null
  error.value = ''
  const text = event.key === null ? null : event.newValue
  const run = adoptSavedRecord(text, () => identityEpoch === epoch).finally(() => {
    if (pendingFollow === run) pendingFollow = null
  })
  pendingFollow = run
  updateCheckingFlag()
}

function initializeAuthSession(): Promise<void> {
  if (!pendingInitialization) {
    if (typeof window !== 'undefined') window.addEventListener('storage', followOtherWindow)
    // A record another window saved meanwhile is taken over before the start counts as done.
    pendingInitialization = runInitialization().then(async () => {
      while (pendingFollow) await pendingFollow
    })
  }
  return pendingInitialization
}

// Lets the busy state reach the screen before the command runs. A hidden window may never run an
// animation frame, so a short timer stands in for it.
async function waitForPaint(): Promise<void> {
  await nextTick()
  await new Promise<void>((resolve) => {
    let settled = false
    const finish = () => {
      if (!settled) {
        settled = true
        resolve()
      }
    }
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(finish)
    setTimeout(finish, 100)
  })
}

function isLoginResult(value: unknown): value is LoginResult {
  if (typeof value !== 'object' || value === null) return false
  const result = value as Partial<LoginResult>
  return typeof result.token === 'string' && typeof result.user === 'object' && result.user !== null
}

async function login(account: string, password: string): Promise<boolean> {
  const attempt = ++latestLogin
  const epoch = identityEpoch
  const isCurrent = () => identityEpoch === epoch
  error.value = ''
  isLoggingIn.value = true
  try {
    await waitForPaint()
    const base = normalizeApiBaseUrl(apiBaseUrl.value)
    const name = account.trim()
    let result: unknown
    try {
      result = await loginWithAccount(base, name, password)
    } catch (failure) {
      if (isCurrent()) error.value = errorText(failure, LOGIN_FAILED_FALLBACK)
      return false
    }
    if (!isLoginResult(result)) {
      if (isCurrent()) error.value = LOGIN_FAILED_FALLBACK
      return false
    }
    const session: AuthSession = {
      apiBaseUrl: base,
      token: result.token,
      userId: result.user.id,
      user: result.user,
    }
    return await storeSession(session, isCurrent, () => {
      identityEpoch += 1
      pendingRefresh = null
      rememberLoginAccount(name)
      auth.value = session
      updateCheckingFlag()
    })
  } finally {
    if (attempt === latestLogin) isLoggingIn.value = false
  }
}

function logout(): void {
  identityEpoch += 1
  pendingRefresh = null
  auth.value = null
  clearStoredSession()
  error.value = ''
  updateCheckingFlag()
}

function refreshSession(): Promise<boolean> {
  const current = auth.value
  if (!current) return Promise.resolve(false)
  if (pendingFollow) return pendingFollow.then(() => refreshSession())
  if (pendingRefresh) return pendingRefresh
  const epoch = identityEpoch
  const isCurrent = () => identityEpoch === epoch && auth.value === current
  error.value = ''
  const slot: { run: Promise<boolean> | null } = { run: null }
  const run = (async (): Promise<boolean> => {
    try {
      return (await validateSession(current, isCurrent)) !== null
    } catch {
      if (!isCurrent()) return false
      identityEpoch += 1
      clearStoredSession()
      auth.value = null
      error.value = REFRESH_FAILED
      return false
    } finally {
      if (pendingRefresh === slot.run) pendingRefresh = null
      updateCheckingFlag()
    }
  })()
  slot.run = run
  pendingRefresh = run
  updateCheckingFlag()
  return run
}

function dismissError(): void {
  error.value = ''
}

const store = {
  apiBaseUrl,
  auth,
  error,
  isLoggingIn,
  isCheckingToken,
  initializeAuthSession,
  login,
  logout,
  refreshSession,
  dismissError,
}

export type AuthSessionStore = typeof store

export function useAuthSession(): AuthSessionStore {
  return store
}
