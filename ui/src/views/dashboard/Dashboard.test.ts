import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { defineComponent } from 'vue'

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(),
  listen: vi.fn(),
  openUrl: vi.fn(async () => {}),
  protectText: vi.fn(async (text: string) => `p(${text})`),
  unprotectText: vi.fn(async (text: string) => text),
}))
vi.mock('@/bridge', () => bridge)

// The environment card's scan, as the dashboard sees it: a flag and a call it can wait for.
const environment = vi.hoisted(() => ({ scans: 0, hold: null as null | Promise<void> }))
vi.mock('./environment/useEnvironmentCard', async () => {
  const { ref } = await import('vue')
  return {
    useEnvironmentCard: () => {
      const isChecking = ref(false)
      return {
        isChecking,
        checkEnvironment: async () => {
          environment.scans += 1
          isChecking.value = true
          try {
            await environment.hold
          } finally {
            isChecking.value = false
          }
        },
      }
    },
  }
})

import Dashboard from './Dashboard.vue'
import { useAuthSession } from '@/stores/authSession'

const user = { id: 4, username: 'alice', display_name: null, email: null, role: 1, group: null, quota: 5_000_000,
  used_quota: 0, request_count: 0, aff_quota: null, aff_history_quota: null, aff_count: null }

const usage = (total: number) => ({
  total_quota: total * 500000,
  total_amount_usd: total,
  points: Array.from({ length: 12 }, (_, i) => ({ start_timestamp: i, end_timestamp: i, quota: 0, amount_usd: i === 11 ? total : 0 })),
})

const perf = { success_rate: 99, average_latency_ms: 1500, throughput_tps: 12.34, top_models: [] }

const support = {
  system_name: 'Q', logo: '', docs_link: 'https://docs', wechat_group_enabled: false, wechat_group_qrcode_url_light: '',
  wechat_group_qrcode_url_dark: '', qq_group_enabled: true, qq_group_number: '12345', qq_group_qrcode_url_light: 'https://qr',
  qq_group_qrcode_url_dark: '', customer_qq: '', support_email: '', about_url: 'https://g/about',
}

type Handler = (args: Record<string, unknown>) => unknown
let handlers: Record<string, Handler>
let calls: Array<[string, unknown]>
let hudClosed: ((message: { payload: unknown }) => void) | null
let unlisten: ReturnType<typeof vi.fn<() => void>>

function answer(overrides: Record<string, Handler> = {}) {
  handlers = {
    list_monitor_sites: () => [],
    validate_auth_token: () => user,
    recent_usage_summary: () => usage(2),
    performance_health_summary: () => perf,
    system_support_info: () => support,
    toggle_balance_hud: ({ enabled }) => enabled,
    ...overrides,
  }
}

let wrapper: VueWrapper | null = null
let router: Router

async function show(section?: string | string[]) {
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/dashboard', name: 'dashboard', component: Dashboard },
      { path: '/wallet', name: 'wallet', component: defineComponent({ template: '<div class="wallet"></div>' }) },
    ],
  })
  await router.replace({ name: 'dashboard', query: section === undefined ? {} : { section } })
  const Root = defineComponent({ template: '<RouterView />' })
  wrapper = mount(Root, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const commandsCalled = () => calls.map(([cmd]) => cmd)

// The mount's animation frame, then every start-up timer.
async function runStartup() {
  await vi.advanceTimersByTimeAsync(16)
  await vi.advanceTimersByTimeAsync(500)
  await flushPromises()
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] })
  localStorage.clear()
  calls = []
  environment.scans = 0
  environment.hold = null
  hudClosed = null
  unlisten = vi.fn<() => void>()
  answer()
  bridge.invoke.mockReset().mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args])
    const handler = handlers[cmd]
    if (!handler) throw `unexpected ${cmd}`
    return handler(args)
  })
  bridge.listen.mockReset().mockImplementation(async (event: string, handler: (message: { payload: unknown }) => void) => {
    if (event === 'balance-hud-closed') hudClosed = handler
    return unlisten
  })
  useAuthSession().auth.value = { apiBaseUrl: 'https://g', token: 'tok', userId: 4, user }
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useAuthSession().auth.value = null
  document.body.classList.remove('dialog-open')
  vi.useRealTimers()
})

describe('Dashboard mount', () => {
  it('loads on the first frame and then after 80, 180, 300 and 420 ms', async () => {
    await show()
    expect(commandsCalled()).toEqual([])
    expect(environment.scans).toBe(0)
    await vi.advanceTimersByTimeAsync(16)
    expect(environment.scans).toBe(1)
    expect(commandsCalled()).toEqual(['list_monitor_sites'])
    const at = async (ms: number) => {
      await vi.advanceTimersByTimeAsync(ms)
      return commandsCalled().slice(1)
    }
    expect(await at(79)).toEqual([])
    expect(await at(1)).toEqual(['validate_auth_token'])
    expect(await at(100)).toEqual(['validate_auth_token', 'recent_usage_summary'])
    expect(await at(120)).toEqual(['validate_auth_token', 'recent_usage_summary', 'performance_health_summary'])
    expect(await at(120)).toEqual(['validate_auth_token', 'recent_usage_summary', 'performance_health_summary', 'system_support_info'])
    // The session is read when each request starts.
    expect(calls.find(([cmd]) => cmd === 'recent_usage_summary')?.[1]).toEqual({ apiBaseUrl: 'https://g', token: 'tok', userId: 4 })
    expect(calls.find(([cmd]) => cmd === 'system_support_info')?.[1]).toEqual({ apiBaseUrl: 'https://g' })
  })

  it('loads the same for the support section, and nothing more when the section changes', async () => {
    await show('support')
    await runStartup()
    const loaded = commandsCalled()
    expect(loaded.sort()).toEqual(['list_monitor_sites', 'performance_health_summary', 'recent_usage_summary', 'system_support_info', 'validate_auth_token'])
    await router.replace({ name: 'dashboard', query: { section: 'overview' } })
    await runStartup()
    expect(calls).toHaveLength(loaded.length)
    expect(wrapper!.find('.overview-metric-card__value').text()).toBe('$2.00')
  })

  it.each([
    [undefined, 'overview'],
    ['support', 'support'],
    [['support', 'overview'], 'overview'],
    ['elsewhere', 'none'],
  ])('section %j shows %s', async (section, shown) => {
    await show(section)
    expect(wrapper!.find('.overview-metrics-layout').exists()).toBe(shown === 'overview')
    expect(wrapper!.find('.support-surface').exists()).toBe(shown === 'support')
    expect(wrapper!.find('.dashboard').exists()).toBe(true)
  })

  it('renders nothing without a session and loads nothing', async () => {
    useAuthSession().auth.value = null
    await show()
    await runStartup()
    expect(wrapper!.find('.dashboard').exists()).toBe(false)
    expect(commandsCalled()).toEqual(['list_monitor_sites'])
  })

  it('cleans up when unmounted before its first frame', async () => {
    await show()
    document.body.classList.add('dialog-open')
    wrapper!.unmount()
    wrapper = null
    await runStartup()
    expect(calls).toEqual([])
    expect(environment.scans).toBe(0)
    expect(document.body.classList.contains('dialog-open')).toBe(false)
    expect(unlisten).toHaveBeenCalledTimes(1)
  })

  it('ends a subscription whose handle arrives after the unmount', async () => {
    let handOver!: (stop: () => void) => void
    bridge.listen.mockImplementation(() => new Promise((resolve) => { handOver = resolve }))
    await show()
    wrapper!.unmount()
    wrapper = null
    handOver(unlisten)
    await flushPromises()
    expect(unlisten).toHaveBeenCalledTimes(1)
  })
})

describe('Dashboard overview', () => {
  it('keeps the last figures when a usage load fails, and shows the text', async () => {
    await show()
    await runStartup()
    expect(wrapper!.find('.overview-metric-card__value').text()).toBe('$2.00')
    expect(wrapper!.find('.overview-balance-panel__meta div:last-child strong').text()).toBe('~5 天')
    answer({ recent_usage_summary: () => { throw '近 24 小时用量读取失败：网络中断' } })
    await wrapper!.find('.overview-surface__header button').trigger('click')
    await runStartup()
    expect(wrapper!.find('.inline-error').text()).toBe('近 24 小时用量读取失败：网络中断')
    expect(wrapper!.find('.overview-metric-card__value').text()).toBe('$2.00')

    answer({ recent_usage_summary: () => { throw new Error('  ') } })
    await wrapper!.find('.overview-surface__header button').trigger('click')
    await runStartup()
    expect(wrapper!.find('.inline-error').text()).toBe('近 24 小时消耗读取失败。')
  })

  it('shows placeholders before the first summaries', async () => {
    answer({ recent_usage_summary: () => new Promise(() => {}), performance_health_summary: () => new Promise(() => {}) })
    await show()
    await runStartup()
    expect(wrapper!.find('.overview-metric-card__value').text()).toBe('$0.00')
    expect(wrapper!.find('.overview-balance-panel__amount').text()).toBe('$10.00')
    expect(wrapper!.find('.overview-balance-panel__meta div:last-child strong').text()).toBe('--')
    const strip = wrapper!.findAll('.health-strip__card strong')
    expect(strip.map((s) => s.text())).toEqual(['0.00%', '0.00', '0.0'])
    expect(strip[0].classes()).toContain('health-value--danger')
    expect(wrapper!.findAll('.health-models__row')).toHaveLength(0)
  })

  it('sends one request per loader for two quick presses, and stays busy while they run', async () => {
    await show()
    await runStartup()
    const before = calls.length
    // Every request stays open until the test lets them all answer.
    const open: Array<() => void> = []
    const held = (value: unknown) => () => new Promise((resolve) => { open.push(() => resolve(value)) })
    answer({
      list_monitor_sites: held([]),
      validate_auth_token: held(user),
      recent_usage_summary: held(usage(3)),
      performance_health_summary: held(perf),
      system_support_info: held(support),
    })
    const button = wrapper!.find('.overview-surface__header button')
    await button.trigger('click')
    await button.trigger('click')
    await vi.advanceTimersByTimeAsync(32)
    expect(commandsCalled().slice(before).sort()).toEqual(
      ['list_monitor_sites', 'performance_health_summary', 'recent_usage_summary', 'system_support_info', 'validate_auth_token'])
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.attributes('aria-busy')).toBe('true')
    expect(button.find('.icon-action-button__spinner').exists()).toBe(true)
    open.forEach((settle) => settle())
    await flushPromises()
    expect(button.attributes('disabled')).toBeUndefined()
    expect(wrapper!.find('.overview-metric-card__value').text()).toBe('$3.00')
  })

  it('stays busy while the environment scan runs', async () => {
    await show()
    await runStartup()
    let finishScan!: () => void
    environment.hold = new Promise((resolve) => { finishScan = resolve })
    const button = wrapper!.find('.overview-surface__header button')
    await button.trigger('click')
    await vi.advanceTimersByTimeAsync(32)
    await flushPromises()
    expect(button.attributes('aria-busy')).toBe('true')
    finishScan()
    await flushPromises()
    expect(button.attributes('aria-busy')).toBe('false')
  })
})

describe('balance-window switch', () => {
  const toggle = () => wrapper!.find('.overview-balance-panel__hud-toggle')

  it('switches the window and stores the answer', async () => {
    await show()
    expect(toggle().attributes('aria-pressed')).toBe('false')
    expect(toggle().attributes('title')).toBe('开启余额浮窗')
    await toggle().trigger('click')
    await flushPromises()
    expect(calls[calls.length - 1]).toEqual(['toggle_balance_hud', { enabled: true }])
    expect(localStorage.getItem('monitor.balanceHud.enabled')).toBe('true')
    expect(toggle().classes()).toContain('overview-balance-panel__hud-toggle--active')
    expect(toggle().attributes('title')).toBe('关闭余额浮窗')

    hudClosed!({ payload: true })
    await flushPromises()
    expect(toggle().attributes('aria-pressed')).toBe('false')
    expect(localStorage.getItem('monitor.balanceHud.enabled')).toBe('false')
  })

  it('keeps its state and shows the text when switching fails', async () => {
    answer({ toggle_balance_hud: () => { throw '' } })
    await show()
    await toggle().trigger('click')
    await flushPromises()
    expect(wrapper!.find('.inline-error').text()).toBe('余额浮窗切换失败。')
    expect(toggle().attributes('aria-pressed')).toBe('false')
    expect(localStorage.getItem('monitor.balanceHud.enabled')).toBe(null)
  })

  it('reopens a window left on, and quietly turns off when that fails', async () => {
    localStorage.setItem('monitor.balanceHud.enabled', 'true')
    await show()
    expect(calls).toEqual([['toggle_balance_hud', { enabled: true }]])
    expect(toggle().attributes('aria-pressed')).toBe('true')
    wrapper!.unmount()

    answer({ toggle_balance_hud: () => { throw 'no window' } })
    await show()
    await flushPromises()
    expect(toggle().attributes('aria-pressed')).toBe('false')
    expect(localStorage.getItem('monitor.balanceHud.enabled')).toBe('false')
    expect(wrapper!.find('.inline-error').exists()).toBe(false)
  })

  it('opens the wallet', async () => {
    await show()
    await wrapper!.find('.overview-balance-panel__action').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('wallet')
  })
})

describe('support view', () => {
  beforeEach(() => {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: vi.fn(async () => {}) } })
  })

  it('shows placeholders only until the first answer', async () => {
    let finish!: () => void
    answer({ system_support_info: () => new Promise((resolve) => { finish = () => resolve(support) }) })
    await show('support')
    expect(wrapper!.find('.support-empty-state').exists()).toBe(true)
    await runStartup()
    expect(wrapper!.findAll('.support-channel-card--skeleton')).toHaveLength(2)
    finish()
    await flushPromises()
    expect(wrapper!.findAll('.support-channel-card').map((c) => c.find('p').text())).toEqual(['QQ群：12345'])

    answer({ system_support_info: () => new Promise(() => {}) })
    await wrapper!.find('.support-refresh-button').trigger('click')
    await flushPromises()
    expect(wrapper!.find('.support-refresh-button').attributes('disabled')).toBeDefined()
    expect(wrapper!.findAll('.support-channel-card--skeleton')).toHaveLength(0)
    expect(wrapper!.findAll('.support-channel-card')).toHaveLength(1)
  })

  it('keeps the second copy feedback for 2200 ms after it', async () => {
    await show('support')
    await runStartup()
    await wrapper!.find('.support-copy-button').trigger('click')
    await flushPromises()
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('12345')
    expect(wrapper!.find('.inline-success').text()).toBe('QQ群号已复制。')
    await vi.advanceTimersByTimeAsync(1000)
    await wrapper!.find('.support-copy-button').trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(2199)
    expect(wrapper!.find('.inline-success').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper!.find('.inline-success').exists()).toBe(false)
  })

  it('says when the clipboard refuses, and the pending timer still clears it', async () => {
    await show('support')
    await runStartup()
    await wrapper!.find('.support-copy-button').trigger('click')
    await flushPromises()
    ;(navigator.clipboard.writeText as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error('denied'))
    await vi.advanceTimersByTimeAsync(1000)
    await wrapper!.find('.support-copy-button').trigger('click')
    await flushPromises()
    expect(wrapper!.find('.inline-success').text()).toBe('复制失败，请手动复制。')
    await vi.advanceTimersByTimeAsync(1200)
    expect(wrapper!.find('.inline-success').exists()).toBe(false)
  })

  it('opens links through the opener and shows its failure', async () => {
    await show('support')
    await runStartup()
    const pills = wrapper!.findAll('.support-link-pill')
    expect(pills.map((p) => p.text())).toEqual(['使用文档', '关于 Q'])
    await pills[0].trigger('click')
    expect(bridge.openUrl).toHaveBeenCalledWith('https://docs')
    bridge.openUrl.mockRejectedValueOnce('')
    await pills[1].trigger('click')
    await flushPromises()
    expect(wrapper!.find('.inline-error').text()).toBe('打开页面失败。')
  })
})
