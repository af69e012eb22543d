import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createWebHashHistory } from 'vue-router'

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  protectText: vi.fn(async (text: string) => `p(${text})`),
  unprotectText: vi.fn(async (text: string) => text.slice(2, -1)),
  openUrl: vi.fn(async () => {}),
}))
vi.mock('@/bridge', () => bridge)
vi.mock('@/bridge/updater', () => ({ checkForUpdate: vi.fn(async () => null) }))

const user = { id: 4, username: 'u', display_name: null, email: null, role: 1, group: null, quota: 0, used_quota: 0, request_count: 0, aff_quota: null, aff_history_quota: null, aff_count: null }

function saveSession() {
  localStorage.setItem('monitor.auth', JSON.stringify({ apiBaseUrl: 'https://g', token: 'qv-protected:p(tok)', userId: 4, user }))
}

async function freshRouter(history = createMemoryHistory()) {
  vi.resetModules()
  const { createAppRouter } = await import('./index')
  return createAppRouter(history)
}

beforeEach(() => {
  localStorage.clear()
  bridge.invoke.mockReset()
})

describe('navigation guard', () => {
  it('turns a signed-out visit away to the login page with the full path, query included', async () => {
    const router = await freshRouter()
    await router.replace('/dashboard?section=support')
    expect(router.currentRoute.value.name).toBe('login')
    expect(router.currentRoute.value.query.redirect).toBe('/dashboard?section=support')
  })

  it.each([
    ['signed in', true, '/dashboard'],
    ['signed out', false, '/login?redirect=/dashboard'],
  ])('the bare start address, %s, lands on %s', async (_label, withSession, expected) => {
    if (withSession) {
      saveSession()
      bridge.invoke.mockResolvedValue(user)
    }
    const router = await freshRouter()
    await router.replace('/')
    expect(decodeURIComponent(router.currentRoute.value.fullPath)).toBe(expected)
  })

  it('sends a signed-in visit of the login page to the dashboard without a query', async () => {
    saveSession()
    bridge.invoke.mockResolvedValue(user)
    const router = await freshRouter()
    await router.replace('/login?redirect=/wallet')
    expect(router.currentRoute.value.fullPath).toBe('/dashboard')
  })

  it('opens the balance view without a session or a redirect', async () => {
    const router = await freshRouter()
    await router.replace('/balance-hud')
    expect(router.currentRoute.value.fullPath).toBe('/balance-hud')
  })

  it('holds the first navigation until the saved session has been checked', async () => {
    saveSession()
    let answer!: (value: unknown) => void
    bridge.invoke.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    const router = await freshRouter()
    const navigation = router.replace('/wallet')
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('validate_auth_token', expect.anything()))
    expect(router.currentRoute.value.name).toBeUndefined()
    answer(user)
    await navigation
    expect(router.currentRoute.value.fullPath).toBe('/wallet')
  })

  it('never adds a history entry, also through push and the guard', async () => {
    saveSession()
    bridge.invoke.mockResolvedValue(user)
    window.location.hash = ''
    const router = await freshRouter(createWebHashHistory())
    await router.replace('/balance-hud')
    const position = window.history.state.position
    await router.push('/dashboard?section=environment')
    await router.push({ name: 'wallet' })
    await router.push('/login')
    expect(window.history.state.position).toBe(position)
    expect(window.location.hash).toBe('#/dashboard')
  })
})
