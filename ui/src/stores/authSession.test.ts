import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The bridge is the only way out of the page; every test drives it through these mocks.
const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  protectText: vi.fn(),
  unprotectText: vi.fn(),
}))
vi.mock('@/bridge', () => bridge)

type Store = typeof import('./authSession')

const PREFIX = 'qv-protected:'

function profile(id: number, extra: Record<string, unknown> = {}) {
  return {
    id,
    username: `user${id}`,
    display_name: null,
    email: null,
    role: 1,
    group: 'default',
    quota: 500000,
    used_quota: 0,
    request_count: 0,
    aff_quota: null,
    aff_history_quota: null,
    aff_count: null,
    ...extra,
  }
}

// A reversible stand-in for the shell's data protection.
const seal = (text: string) => `sealed(${text})`
const unseal = (text: string) => {
  const match = /^sealed\((.*)\)$/.exec(text)
  if (!match) throw 'bad'
  return match[1]
}

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

async function freshStore(): Promise<Store> {
  vi.resetModules()
  return import('./authSession')
}

function savedRecord(): Record<string, unknown> {
  return JSON.parse(localStorage.getItem('monitor.auth') ?? 'null')
}

beforeEach(() => {
  localStorage.clear()
  bridge.invoke.mockReset()
  bridge.protectText.mockReset().mockImplementation(async (text: string) => seal(text))
  bridge.unprotectText.mockReset().mockImplementation(async (text: string) => unseal(text))
})

afterEach(() => {
  vi.useRealTimers()
})

describe('saved record at start', () => {
  const invalid: Array<[string, string]> = [
    ['text that does not parse', '{nope'],
    ['a JSON value that is not an object', '[1,2]'],
    ['null', 'null'],
    ['userId 0', JSON.stringify({ apiBaseUrl: 'https://g', token: 't', userId: 0, user: profile(1) })],
    ['an empty token', JSON.stringify({ apiBaseUrl: 'https://g', token: '', userId: 1, user: profile(1) })],
    ['no user', JSON.stringify({ apiBaseUrl: 'https://g', token: 't', userId: 1 })],
    ['a null user', JSON.stringify({ apiBaseUrl: 'https://g', token: 't', userId: 1, user: null })],
    ['an empty base URL', JSON.stringify({ apiBaseUrl: '', token: 't', userId: 1, user: profile(1) })],
    ['a protected token that cannot be unprotected', JSON.stringify({ apiBaseUrl: 'https://g', token: `${PREFIX}garbage`, userId: 1, user: profile(1) })],
  ]

  it.each(invalid)('%s is removed without a command call or an error', async (_label, text) => {
    localStorage.setItem('monitor.auth', text)
    const store = await freshStore()
    const session = store.useAuthSession()
    await session.initializeAuthSession()
    expect(localStorage.getItem('monitor.auth')).toBeNull()
    expect(bridge.invoke).not.toHaveBeenCalled()
    expect(session.auth.value).toBeNull()
    expect(session.error.value).toBe('')
    expect(session.isCheckingToken.value).toBe(false)
  })

  it('no record: no command, checking ends', async () => {
    const session = (await freshStore()).useAuthSession()
    expect(session.isCheckingToken.value).toBe(true)
    await session.initializeAuthSession()
    expect(bridge.invoke).not.toHaveBeenCalled()
    expect(session.isCheckingToken.value).toBe(false)
    expect(session.error.value).toBe('')
  })

  it('a protected record validates and is rewritten in place, keeping order and extra members', async () => {
    localStorage.setItem(
      'monitor.auth',
      JSON.stringify({ apiBaseUrl: 'https://g.example/', token: PREFIX + seal('secret'), userId: 5, extra: 'kept', user: profile(5) }),
    )
    bridge.invoke.mockResolvedValue(profile(7, { username: 'renamed' }))
    const session = (await freshStore()).useAuthSession()
    await session.initializeAuthSession()

    expect(bridge.invoke).toHaveBeenCalledWith('validate_auth_token', { apiBaseUrl: 'https://g.example/', token: 'secret', userId: 5 })
    expect(session.apiBaseUrl.value).toBe('https://g.example/')
    expect(session.auth.value?.token).toBe('secret')
    expect(session.auth.value?.userId).toBe(7)
    const text = localStorage.getItem('monitor.auth') ?? ''
    expect(text).not.toContain('"secret"')
    expect(Object.keys(JSON.parse(text))).toEqual(['apiBaseUrl', 'token', 'userId', 'extra', 'user'])
    expect(savedRecord().token).toBe(PREFIX + seal('secret'))
    expect(savedRecord().userId).toBe(7)
    expect(Object.keys(savedRecord().user as object)).toEqual(Object.keys(profile(7)))
  })

  it('a clear token is accepted once and saved protected after it validates', async () => {
    localStorage.setItem('monitor.auth', JSON.stringify({ apiBaseUrl: 'https://g', token: 'plain-token', userId: 3, user: profile(3) }))
    bridge.invoke.mockResolvedValue(profile(3))
    const session = (await freshStore()).useAuthSession()
    await session.initializeAuthSession()
    expect(session.auth.value?.token).toBe('plain-token')
    expect(localStorage.getItem('monitor.auth')).not.toContain('plain-token"')
    expect(savedRecord().token).toBe(PREFIX + seal('plain-token'))
  })

  it.each([
    ['the gateway refuses the token', '授权令牌验证失败。'],
    ['the gateway cannot be reached', new Error('连接失败')],
  ])('%s: the key goes and the start-up text shows', async (_label, failure) => {
    localStorage.setItem('monitor.auth', JSON.stringify({ apiBaseUrl: 'https://other', token: PREFIX + seal('t'), userId: 3, user: profile(3) }))
    bridge.invoke.mockRejectedValue(failure)
    const session = (await freshStore()).useAuthSession()
    await session.initializeAuthSession()
    expect(localStorage.getItem('monitor.auth')).toBeNull()
    expect(session.auth.value).toBeNull()
    expect(session.error.value).toBe('本地令牌已失效，请重新登录。')
    expect(session.apiBaseUrl.value).toBe('https://other')
    expect(session.isCheckingToken.value).toBe(false)
  })

  it('runs once per page: later calls return the settled run and read nothing', async () => {
    const session = (await freshStore()).useAuthSession()
    const first = session.initializeAuthSession()
    expect(session.initializeAuthSession()).toBe(first)
    await first
    localStorage.setItem('monitor.auth', JSON.stringify({ apiBaseUrl: 'https://g', token: 't', userId: 3, user: profile(3) }))
    session.logout()
    await session.initializeAuthSession()
    expect(bridge.invoke).not.toHaveBeenCalled()
    expect(session.auth.value).toBeNull()
  })
})

describe('login', () => {
  it('sends the trimmed account and the password as typed, saves a protected record', async () => {
    const store = await freshStore()
    const session = store.useAuthSession()
    bridge.invoke.mockResolvedValue({ token: 'tok-1', user: profile(9) })
    const busy: boolean[] = []
    const pending = session.login('  alice  ', '  pass word  ')
    busy.push(session.isLoggingIn.value)
    expect(await pending).toBe(true)

    expect(busy).toEqual([true])
    expect(session.isLoggingIn.value).toBe(false)
    expect(bridge.invoke).toHaveBeenCalledWith('login_with_account', {
      apiBaseUrl: store.DEFAULT_API_BASE_URL,
      account: 'alice',
      password: '  pass word  ',
    })
    expect(localStorage.getItem('monitor.lastLoginAccount')).toBe('alice')
    const text = localStorage.getItem('monitor.auth') ?? ''
    expect(text).not.toContain('tok-1"')
    expect(text.startsWith('{"apiBaseUrl":')).toBe(true)
    expect(Object.keys(JSON.parse(text))).toEqual(['apiBaseUrl', 'token', 'userId', 'user'])
    expect(savedRecord()).toMatchObject({ apiBaseUrl: store.DEFAULT_API_BASE_URL, token: PREFIX + seal('tok-1'), userId: 9 })
    expect(session.auth.value).toMatchObject({ token: 'tok-1', userId: 9 })
  })

  it.each([
    ['a text', '当前账号启用了两步验证，桌面端暂未支持 2FA 登录。', '当前账号启用了两步验证，桌面端暂未支持 2FA 登录。'],
    ['an error object', new Error('用户名或密码错误'), '用户名或密码错误'],
    ['a blank text', '   ', '登录失败，请稍后再试。'],
    ['no value', undefined, '登录失败，请稍后再试。'],
    ['a number', 42, '登录失败，请稍后再试。'],
  ])('a failure given as %s leaves the session alone', async (_label, failure, shown) => {
    localStorage.setItem('monitor.auth', 'kept')
    const session = (await freshStore()).useAuthSession()
    bridge.invoke.mockRejectedValue(failure)
    expect(await session.login('bob', 'pw')).toBe(false)
    expect(session.error.value).toBe(shown)
    expect(session.auth.value).toBeNull()
    expect(localStorage.getItem('monitor.auth')).toBe('kept')
    expect(localStorage.getItem('monitor.lastLoginAccount')).toBeNull()
    expect(session.isLoggingIn.value).toBe(false)
  })

  it('when the token cannot be protected nothing is saved, but the session lives in memory', async () => {
    localStorage.setItem('monitor.auth', JSON.stringify({ apiBaseUrl: 'https://g', token: 'old', userId: 1, user: profile(1) }))
    bridge.protectText.mockRejectedValue('no key')
    bridge.invoke.mockResolvedValue({ token: 'tok-2', user: profile(2) })
    const session = (await freshStore()).useAuthSession()
    expect(await session.login('carol', 'pw')).toBe(true)
    expect(session.auth.value?.token).toBe('tok-2')
    expect(localStorage.getItem('monitor.auth')).toBeNull()
  })

  it('a sign-in that settles after a sign-out brings nothing back', async () => {
    const session = (await freshStore()).useAuthSession()
    const answer = deferred<unknown>()
    bridge.invoke.mockReturnValue(answer.promise)
    const pending = session.login('dave', 'pw')
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalled())
    session.logout()
    answer.resolve({ token: 'late', user: profile(4) })
    expect(await pending).toBe(false)
    expect(session.auth.value).toBeNull()
    expect(localStorage.getItem('monitor.auth')).toBeNull()
    expect(session.isLoggingIn.value).toBe(false)
  })
})

describe('refreshSession', () => {
  async function signedIn() {
    const store = await freshStore()
    const session = store.useAuthSession()
    await session.initializeAuthSession()
    bridge.invoke.mockResolvedValueOnce({ token: 'tok', user: profile(6) })
    await session.login('erin', 'pw')
    bridge.invoke.mockReset()
    return session
  }

  it('without a session returns false and touches nothing', async () => {
    const session = (await freshStore()).useAuthSession()
    await session.initializeAuthSession()
    session.error.value = 'standing'
    expect(await session.refreshSession()).toBe(false)
    expect(bridge.invoke).not.toHaveBeenCalled()
    expect(session.error.value).toBe('standing')
    expect(session.isCheckingToken.value).toBe(false)
  })

  it('is single-flight while it runs and starts afresh afterwards', async () => {
    const session = await signedIn()
    const answer = deferred<unknown>()
    bridge.invoke.mockReturnValueOnce(answer.promise)
    const first = session.refreshSession()
    const second = session.refreshSession()
    expect(session.isCheckingToken.value).toBe(true)
    answer.resolve(profile(6, { username: 'fresh' }))
    expect(await Promise.all([first, second])).toEqual([true, true])
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
    expect(session.isCheckingToken.value).toBe(false)
    expect(session.auth.value?.user.username).toBe('fresh')

    bridge.invoke.mockResolvedValueOnce(profile(6))
    expect(await session.refreshSession()).toBe(true)
    expect(bridge.invoke).toHaveBeenCalledTimes(2)
  })

  it('a failed refresh signs out with its own text', async () => {
    const session = await signedIn()
    bridge.invoke.mockRejectedValueOnce('令牌无效')
    expect(await session.refreshSession()).toBe(false)
    expect(session.auth.value).toBeNull()
    expect(localStorage.getItem('monitor.auth')).toBeNull()
    expect(session.error.value).toBe('授权令牌已失效，请重新登录。')
    expect(session.isCheckingToken.value).toBe(false)
  })

  it('a refresh that fails after a sign-out and a new sign-in leaves the new session alone', async () => {
    const session = await signedIn()
    const answer = deferred<unknown>()
    bridge.invoke.mockReturnValueOnce(answer.promise)
    const stale = session.refreshSession()
    session.logout()
    bridge.invoke.mockResolvedValueOnce({ token: 'new-tok', user: profile(8) })
    expect(await session.login('frank', 'pw')).toBe(true)
    const savedAfterLogin = localStorage.getItem('monitor.auth')

    answer.reject('令牌无效')
    expect(await stale).toBe(false)
    expect(session.auth.value?.token).toBe('new-tok')
    expect(localStorage.getItem('monitor.auth')).toBe(savedAfterLogin)
    expect(session.error.value).toBe('')
    expect(session.isCheckingToken.value).toBe(false)
  })

  it('a refresh that succeeds after a sign-out does not bring the session back', async () => {
    const session = await signedIn()
    const answer = deferred<unknown>()
    bridge.invoke.mockReturnValueOnce(answer.promise)
    const stale = session.refreshSession()
    session.logout()
    expect(session.isCheckingToken.value).toBe(false)
    answer.resolve(profile(6))
    expect(await stale).toBe(false)
    expect(session.auth.value).toBeNull()
    expect(localStorage.getItem('monitor.auth')).toBeNull()
  })
})

describe('another window changes the saved record', () => {
  // What the other window does: it changes the shared storage, and this document hears of it.
  function otherWindow(newValue: string | null) {
    if (newValue === null) localStorage.removeItem('monitor.auth')
    else localStorage.setItem('monitor.auth', newValue)
    window.dispatchEvent(new StorageEvent('storage', { key: 'monitor.auth', newValue }))
  }

  function sealedRecord(token: string, id: number) {
    return JSON.stringify({ apiBaseUrl: 'https://other.example/', token: PREFIX + seal(token), userId: id, user: profile(id) })
  }

  // Stores of earlier tests still listen on the window too, so a held answer is keyed by its text.
  function holdReveal(token: string, answer: Promise<string>) {
    bridge.unprotectText.mockImplementation(async (text: string) => (text === seal(token) ? answer : unseal(text)))
  }

  async function startedWithSession() {
    localStorage.setItem('monitor.auth', sealedRecord('old-tok', 6))
    bridge.invoke.mockResolvedValueOnce(profile(6))
    const session = (await freshStore()).useAuthSession()
    await session.initializeAuthSession()
    expect(session.auth.value?.token).toBe('old-tok')
    bridge.invoke.mockReset()
    return session
  }

  it('a sign-out there: the session is dropped and a later refresh writes nothing back', async () => {
    const session = await startedWithSession()
    otherWindow(null)
    expect(session.auth.value).toBeNull()
    expect(await session.refreshSession()).toBe(false)
    expect(bridge.invoke).not.toHaveBeenCalled()
    expect(localStorage.getItem('monitor.auth')).toBeNull()
  })

  it('a sign-out there while a refresh runs: the refresh settles without writing', async () => {
    const session = await startedWithSession()
    const answer = deferred<unknown>()
    bridge.invoke.mockReturnValueOnce(answer.promise)
    const running = session.refreshSession()
    otherWindow(null)
    answer.resolve(profile(6))
    expect(await running).toBe(false)
    expect(session.auth.value).toBeNull()
    expect(localStorage.getItem('monitor.auth')).toBeNull()
    expect(session.isCheckingToken.value).toBe(false)
  })

  it('another account there: it is adopted without a check, and the old session is never written', async () => {
    const session = await startedWithSession()
    const answer = deferred<unknown>()
    bridge.invoke.mockReturnValueOnce(answer.promise)
    const running = session.refreshSession()
    const replaced = sealedRecord('new-tok', 9)
    otherWindow(replaced)
    answer.resolve(profile(6))
    expect(await running).toBe(false)
    await vi.waitFor(() => expect(session.auth.value?.token).toBe('new-tok'))
    expect(session.auth.value?.userId).toBe(9)
    expect(session.apiBaseUrl.value).toBe('https://other.example/')
    expect(localStorage.getItem('monitor.auth')).toBe(replaced)
    expect(bridge.invoke).toHaveBeenCalledTimes(1)

    bridge.invoke.mockResolvedValueOnce(profile(9))
    expect(await session.refreshSession()).toBe(true)
    expect(bridge.invoke).toHaveBeenLastCalledWith('validate_auth_token', { apiBaseUrl: 'https://other.example/', token: 'new-tok', userId: 9 })
    expect(unseal(String(savedRecord().token).slice(PREFIX.length))).toBe('new-tok')
  })

  it('a refresh asked for while the new record is being read checks the new one', async () => {
    const session = await startedWithSession()
    const reveal = deferred<string>()
    holdReveal('new-tok', reveal.promise)
    otherWindow(sealedRecord('new-tok', 9))
    bridge.invoke.mockResolvedValueOnce(profile(9))
    const refresh = session.refreshSession()
    reveal.resolve('new-tok')
    expect(await refresh).toBe(true)
    expect(bridge.invoke).toHaveBeenCalledTimes(1)
    expect(bridge.invoke).toHaveBeenCalledWith('validate_auth_token', { apiBaseUrl: 'https://other.example/', token: 'new-tok', userId: 9 })
    expect(session.auth.value?.userId).toBe(9)
  })

  it('a record saved there while the start check runs is taken over before the start ends', async () => {
    localStorage.setItem('monitor.auth', sealedRecord('old-tok', 6))
    const check = deferred<unknown>()
    bridge.invoke.mockReturnValueOnce(check.promise)
    const session = (await freshStore()).useAuthSession()
    const start = session.initializeAuthSession()
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledTimes(1))
    const reveal = deferred<string>()
    holdReveal('new-tok', reveal.promise)
    const replaced = sealedRecord('new-tok', 9)
    otherWindow(replaced)
    check.resolve(profile(6))
    let ended = false
    void start.then(() => (ended = true))
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(ended).toBe(false)
    reveal.resolve('new-tok')
    await start
    expect(session.auth.value?.token).toBe('new-tok')
    expect(localStorage.getItem('monitor.auth')).toBe(replaced)
    expect(session.isCheckingToken.value).toBe(false)
  })

  it('a record there that cannot be read drops the session and leaves the record alone', async () => {
    const session = await startedWithSession()
    otherWindow('{nope')
    await vi.waitFor(() => expect(session.auth.value).toBeNull())
    expect(localStorage.getItem('monitor.auth')).toBe('{nope')
  })

  it('changes to other keys are ignored', async () => {
    const session = await startedWithSession()
    window.dispatchEvent(new StorageEvent('storage', { key: 'monitor.lastLoginAccount', newValue: 'x' }))
    expect(session.auth.value?.token).toBe('old-tok')
  })
})

describe('the saved record is written only when what it holds changes', () => {
  // Sealing gives a new text every time, as the shell's data protection does, and every write seals:
  // so a record written again shows as a new text, and `sealings` counts the writes.
  let sealings = 0
  beforeEach(() => {
    sealings = 0
    bridge.protectText.mockImplementation(async (text: string) => `${++sealings}|${text}`)
    bridge.unprotectText.mockImplementation(async (text: string) => text.slice(text.indexOf('|') + 1))
  })

  const sealedText = (token: string, user: object, id = 6) =>
    JSON.stringify({ apiBaseUrl: 'https://g', token: `${PREFIX}0|${token}`, userId: id, user })
  const savedText = () => localStorage.getItem('monitor.auth')

  async function signedIn() {
    const session = (await freshStore()).useAuthSession()
    await session.initializeAuthSession()
    bridge.invoke.mockResolvedValueOnce({ token: 'tok', user: profile(6) })
    expect(await session.login('erin', 'pw')).toBe(true)
    expect(sealings).toBe(1)
    return session
  }

  it('a start check that confirms the saved record leaves its text alone', async () => {
    const text = sealedText('tok', profile(6))
    localStorage.setItem('monitor.auth', text)
    bridge.invoke.mockResolvedValueOnce(profile(6))
    const session = (await freshStore()).useAuthSession()
    await session.initializeAuthSession()
    expect(session.auth.value).toMatchObject({ token: 'tok', userId: 6 })
    expect(sealings).toBe(0)
    expect(savedText()).toBe(text)
  })

  it('refreshes that confirm the record write nothing; a changed profile is written once', async () => {
    const session = await signedIn()
    const saved = savedText()
    for (let i = 0; i < 3; i++) {
      bridge.invoke.mockResolvedValueOnce(profile(6))
      expect(await session.refreshSession()).toBe(true)
    }
    expect(sealings).toBe(1)
    expect(savedText()).toBe(saved)

    bridge.invoke.mockResolvedValueOnce(profile(6, { quota: 250000 }))
    expect(await session.refreshSession()).toBe(true)
    expect(sealings).toBe(2)
    expect(savedRecord()).toMatchObject({ token: `${PREFIX}2|tok`, user: { quota: 250000 } })
    expect(session.auth.value?.user.quota).toBe(250000)

    const changed = savedText()
    bridge.invoke.mockResolvedValueOnce(profile(6, { quota: 250000 }))
    expect(await session.refreshSession()).toBe(true)
    expect(sealings).toBe(2)
    expect(savedText()).toBe(changed)
  })

  it('a record another window saved is not written back by a refresh that confirms it', async () => {
    const session = await signedIn()
    const replaced = sealedText('other-tok', profile(9), 9)
    localStorage.setItem('monitor.auth', replaced)
    window.dispatchEvent(new StorageEvent('storage', { key: 'monitor.auth', newValue: replaced }))
    await vi.waitFor(() => expect(session.auth.value?.token).toBe('other-tok'))
    bridge.invoke.mockResolvedValueOnce(profile(9))
    expect(await session.refreshSession()).toBe(true)
    expect(sealings).toBe(1)
    expect(savedText()).toBe(replaced)
  })

  it.each([
    ['holds a clear token', () => JSON.stringify({ apiBaseUrl: 'https://g', token: 'tok', userId: 6, user: profile(6) })],
    ['was changed behind this window\'s back', () => sealedText('tok', profile(6, { username: 'edited' }))],
    ['was removed behind this window\'s back', () => null],
  ])('a saved text that %s is written again', async (_label, stored) => {
    const session = await signedIn()
    const text = stored()
    if (text === null) localStorage.removeItem('monitor.auth')
    else localStorage.setItem('monitor.auth', text)
    bridge.invoke.mockResolvedValueOnce(profile(6))
    expect(await session.refreshSession()).toBe(true)
    expect(sealings).toBe(2)
    expect(savedRecord()).toMatchObject({ token: `${PREFIX}2|tok`, user: profile(6) })
  })
})

describe('last account', () => {
  it.each([
    [{ 'monitor.lastLoginAccount': 'a', 'monitor.lastLoginEmail': 'e@x' }, 'a'],
    [{ 'monitor.lastLoginAccount': '', 'monitor.lastLoginEmail': 'e@x' }, ''],
    [{ 'monitor.lastLoginEmail': 'e@x' }, 'e@x'],
    [{}, ''],
  ])('%o reads as %j', async (stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value)
    const store = await freshStore()
    expect(store.readLastLoginAccount()).toBe(expected)
  })
})

describe('normalizeApiBaseUrl', () => {
  it.each([
    ['  https://g.example///  ', 'https://g.example'],
    ['https://g.example/api/', 'https://g.example/api'],
    ['   ', null],
    ['', null],
  ])('%j gives %j', async (input, expected) => {
    const store = await freshStore()
    expect(store.normalizeApiBaseUrl(input)).toBe(expected ?? store.DEFAULT_API_BASE_URL)
  })
})
