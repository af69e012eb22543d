import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, type Router } from 'vue-router'

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  protectText: vi.fn(async (text: string) => `p(${text})`),
  unprotectText: vi.fn(async (text: string) => text.slice(2, -1)),
  openUrl: vi.fn(async () => {}),
  // The dashboard and the wallet listen for native events.
  listen: vi.fn(async () => () => {}),
}))
vi.mock('@/bridge', () => bridge)
vi.mock('@/bridge/updater', () => ({ checkForUpdate: vi.fn(async () => null) }))

const user = (extra: Record<string, unknown> = {}) => ({
  id: 4, username: 'alice', display_name: null, email: null, role: 1, group: null, quota: 0,
  used_quota: 0, request_count: 0, aff_quota: null, aff_history_quota: null, aff_count: null, ...extra,
})

// Commands the frame and the store call, answered as a working gateway would.
function gateway(overrides: Record<string, (args: unknown) => unknown> = {}) {
  const handlers: Record<string, (args: unknown) => unknown> = {
    app_version: () => '0.1.0',
    validate_auth_token: () => user(),
    login_with_account: () => ({ token: 'tok', user: user() }),
    ...overrides,
  }
  bridge.invoke.mockImplementation(async (cmd: string, args: unknown) => {
    const handler = handlers[cmd]
    if (!handler) throw `unexpected ${cmd}`
    return handler(args)
  })
}

let wrapper: VueWrapper | null = null
let router: Router

async function start(path: string) {
  vi.resetModules()
  const { createAppRouter } = await import('@/router')
  const App = (await import('@/App.vue')).default
  router = createAppRouter(createMemoryHistory())
  wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await router.replace(path)
  await flushPromises()
  return wrapper
}

function saveSession() {
  localStorage.setItem('monitor.auth', JSON.stringify({ apiBaseUrl: 'https://g', token: 'qv-protected:p(tok)', userId: 4, user: user() }))
}

beforeEach(() => {
  localStorage.clear()
  bridge.invoke.mockReset()
  bridge.openUrl.mockClear()
  window.matchMedia = (() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

describe('frame', () => {
  it('shows the console with the version and the active section', async () => {
    saveSession()
    gateway()
    const app = await start('/dashboard?section=environment&keep=1')
    expect(app.classes()).toEqual(['app-shell'])
    expect(app.get('.console-update-card__copy').text()).toContain('v0.1.0')
    expect(app.get('.console-nav__item--active').text()).toBe('环境')

    const support = app.findAll('.console-nav__item').find((item) => item.text() === '客服')!
    await support.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.query).toEqual({ section: 'support', keep: '1' })
    expect(app.get('.console-nav__item--active').text()).toBe('客服')

    await app.findAll('.console-nav__item').find((item) => item.text() === '钱包')!.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/wallet')
    expect(app.get('.console-nav__item--active').text()).toBe('钱包')
  })

  it('keeps "读取中" when the version cannot be read', async () => {
    saveSession()
    gateway({ app_version: () => { throw 'no' } })
    const app = await start('/dashboard')
    expect(app.get('.console-update-card__copy').text()).toContain('读取中')
  })

  it('signs in, lands on the overview, signs out back to the login page', async () => {
    gateway()
    const app = await start('/')
    expect(app.classes()).toContain('app-shell--login')
    expect(app.find('.user-menu').exists()).toBe(false)

    await app.get('input[autocomplete="username"]').setValue(' alice ')
    await app.get('input[type="password"]').setValue('pw')
    await app.get('form').trigger('submit')
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/dashboard?section=overview'))
    await flushPromises()
    expect(localStorage.getItem('monitor.lastLoginAccount')).toBe('alice')

    await app.get('.user-menu__trigger').trigger('click')
    expect(app.get('.user-menu__trigger').classes()).toContain('user-menu__trigger--open')
    await app.get('.user-menu__action').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('login')
    expect(localStorage.getItem('monitor.auth')).toBeNull()
  })

  it('shows the start-up indicator until the saved session has been checked', async () => {
    saveSession()
    let answer!: (value: unknown) => void
    gateway({ validate_auth_token: () => new Promise((resolve) => (answer = resolve)) })
    vi.resetModules()
    const { createAppRouter } = await import('@/router')
    const App = (await import('@/App.vue')).default
    router = createAppRouter(createMemoryHistory())
    wrapper = mount(App, { global: { plugins: [router] } })
    const navigation = router.replace('/')
    await flushPromises()
    expect(wrapper.classes()).toContain('app-shell--startup-loading')
    expect(wrapper.get('.startup-loader').text()).toBe('正在启动')
    expect(wrapper.find('.user-menu').exists()).toBe(false)
    answer(user())
    await navigation
    await flushPromises()
    expect(wrapper.find('.startup-loader').exists()).toBe(false)
    expect(wrapper.find('.user-menu').exists()).toBe(true)
  })
})

describe('layouts', () => {
  it.each([
    ['/login', ['app-shell', 'app-shell--login'], ['.brand-panel', '.login-form'], ['.console-layout']],
    ['/balance-hud', ['app-shell', 'app-shell--hud'], [], ['.brand-panel', '.console-layout', '.login-form']],
  ])('%s is shown in the bare layout', async (path, classes, present, absent) => {
    gateway()
    const app = await start(path)
    expect(app.classes()).toEqual(classes)
    for (const selector of present) expect(app.find(selector).exists()).toBe(true)
    for (const selector of absent) expect(app.find(selector).exists()).toBe(false)
  })

  it('keeps the shell element when the layout changes', async () => {
    saveSession()
    gateway()
    const app = await start('/dashboard')
    const shell = app.element
    expect(app.find('.console-layout').exists()).toBe(true)
    await router.replace('/balance-hud')
    await flushPromises()
    expect(app.element).toBe(shell)
    expect(app.find('.console-layout').exists()).toBe(false)
  })
})

describe('account name', () => {
  it.each([
    [{ display_name: 'Zed', username: 'z', email: 'z@x' }, 'Zed', 'Z'],
    [{ display_name: '', username: '', email: 'mia@x' }, 'mia@x', 'M'],
    [{ display_name: null, username: 'bob', email: null }, 'bob', 'B'],
    [{ display_name: '', username: '', email: '' }, '当前账号', '当'],
  ])('%o shows %s with %s', async (fields, name, letter) => {
    const { accountName, avatarLetter } = await import('./frame')
    expect(accountName(fields)).toBe(name)
    expect(avatarLetter(accountName(fields))).toBe(letter)
  })
})

describe('login page', () => {
  async function loginPage() {
    gateway()
    const app = await start('/login')
    return {
      app,
      account: app.get<HTMLInputElement>('input[autocomplete="username"]'),
      password: app.get<HTMLInputElement>('input[type="password"]'),
    }
  }

  it.each([
    ['   ', 'pw', '请输入用户名或邮箱。', 'username'],
    ['alice', '   ', '请输入登录密码。', 'current-password'],
  ])('account %j and password %j are refused before any call', async (accountText, passwordText, message, focused) => {
    const { app, account, password } = await loginPage()
    await account.setValue(accountText)
    await password.setValue(passwordText)
    await app.get('form').trigger('submit')
    await flushPromises()
    expect(app.get('.field-error-message').text()).toBe(message)
    expect(app.get('.login-field--error input').attributes('aria-invalid')).toBe('true')
    expect(document.activeElement?.getAttribute('autocomplete')).toBe(focused)
    expect(bridge.invoke).not.toHaveBeenCalledWith('login_with_account', expect.anything())
    expect(password.element.value).toBe(passwordText)
  })

  it('typing into the field in error clears it, typing into the other does not', async () => {
    const { app, account, password } = await loginPage()
    await account.setValue('')
    await app.get('form').trigger('submit')
    await password.setValue('x')
    expect(app.find('.field-error-message').exists()).toBe(true)
    await account.setValue('a')
    expect(app.find('.field-error-message').exists()).toBe(false)
  })

  it('a failed sign-in shows the toast for 5 s, restarted by a second failure', async () => {
    const { app, account, password } = await loginPage()
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'login_with_account') throw '用户名或密码错误'
      return '0.1.0'
    })
    vi.useFakeTimers()
    await account.setValue('alice')
    await password.setValue('pw')
    await app.get('form').trigger('submit')
    await vi.advanceTimersByTimeAsync(200)
    expect(app.get('.login-error-toast').text()).toContain('用户名或密码错误')
    expect(password.element.value).toBe('')
    expect(account.element.value).toBe('alice')

    await vi.advanceTimersByTimeAsync(3000)
    await password.setValue('pw2')
    await app.get('form').trigger('submit')
    await vi.advanceTimersByTimeAsync(200)
    await vi.advanceTimersByTimeAsync(4000)
    expect(app.find('.login-error-toast').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(app.find('.login-error-toast').exists()).toBe(false)
  })

  it('a standing error from the start-up check stays until closed', async () => {
    saveSession()
    gateway({ validate_auth_token: () => { throw 'refused' } })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const app = await start('/')
    expect(router.currentRoute.value.name).toBe('login')
    expect(app.get('.login-error-toast').text()).toContain('本地令牌已失效，请重新登录。')
    await vi.advanceTimersByTimeAsync(20_000)
    expect(app.find('.login-error-toast').exists()).toBe(true)
    await app.get('.login-error-toast__close').trigger('click')
    expect(app.find('.login-error-toast').exists()).toBe(false)
  })

  it('returns to the turned-away path after signing in', async () => {
    gateway()
    const app = await start('/dashboard?section=support')
    expect(router.currentRoute.value.query.redirect).toBe('/dashboard?section=support')
    await app.get('input[autocomplete="username"]').setValue('alice')
    await app.get('input[type="password"]').setValue('pw')
    await app.get('form').trigger('submit')
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/dashboard?section=support'))
  })

  it('opens its two links in the system browser, reset link with one slash', async () => {
    localStorage.setItem('monitor.auth', JSON.stringify({ apiBaseUrl: 'https://g.example/', token: 'qv-protected:p(t)', userId: 4, user: user() }))
    gateway({ validate_auth_token: () => { throw 'refused' } })
    const app = await start('/login')
    const [signUp, reset] = app.findAll('.login-links a')
    expect(reset.attributes('href')).toBe('https://g.example/forgot-password')
    expect(signUp.attributes('href')).toMatch(/^https?:\/\/[^/]+\/sign-up$/)
    expect(reset.attributes('target')).toBe('_blank')
    expect(reset.attributes('rel')).toContain('noreferrer')
    await reset.trigger('click')
    expect(bridge.openUrl).toHaveBeenCalledWith('https://g.example/forgot-password')
  })
})
