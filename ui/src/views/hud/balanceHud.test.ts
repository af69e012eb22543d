import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { ref } from 'vue'
import { updateTimeText } from './balanceHud'

const fakes = vi.hoisted(() => ({
  invoke: vi.fn(async (..._args: unknown[]) => false as unknown),
  startDragging: vi.fn(async () => {}),
  session: null as unknown as {
    auth: { value: { user: { quota: number | null } } | null }
    initializeAuthSession: ReturnType<typeof vi.fn>
    refreshSession: ReturnType<typeof vi.fn>
  },
}))
vi.mock('@/bridge', () => ({ startDragging: fakes.startDragging }))
vi.mock('@/bridge/commands', () => ({ toggleBalanceHud: (enabled: boolean) => fakes.invoke('toggle_balance_hud', { enabled }) }))
vi.mock('@/stores/authSession', () => ({ useAuthSession: () => fakes.session }))

import BalanceHud from './BalanceHud.vue'

describe('balance window figures', () => {
  it.each([
    [123456789, '$246.91'],
    [0, '$0.00'],
    [null, '$0.00'],
    [undefined, '$0.00'],
    [500000, '$1.00'],
    [2500001, '$5.00'],
  ])('quota %s shows %s', async (quota, text) => {
    fakes.session = {
      auth: ref(quota === undefined ? { user: {} as { quota: number | null } } : { user: { quota } }),
      initializeAuthSession: vi.fn(async () => {}),
      refreshSession: vi.fn(async () => true),
    }
    const w = mount(BalanceHud)
    await flushPromises()
    expect(w.find('.balance-hud__copy strong').text()).toBe(text)
    w.unmount()
  })

  it.each([
    [null, '同步中'],
    [new Date(2026, 0, 2, 9, 5, 59), '09:05'],
    [new Date(2026, 0, 2, 0, 0), '00:00'],
    [new Date(2026, 0, 2, 23, 59), '23:59'],
    [new Date(2026, 0, 2, 13, 7), '13:07'],
  ])('the time of %s reads %s', (moment, text) => {
    expect(updateTimeText(moment)).toBe(text)
  })
})

describe('BalanceHud', () => {
  let releaseRefresh: (() => void) | null

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] })
    vi.setSystemTime(new Date(2026, 5, 1, 8, 4))
    fakes.invoke.mockClear()
    fakes.startDragging.mockClear()
    releaseRefresh = null
    const auth = ref<{ user: { quota: number | null } } | null>({ user: { quota: 123456789 } })
    fakes.session = {
      auth,
      initializeAuthSession: vi.fn(async () => {}),
      refreshSession: vi.fn(() => new Promise<boolean>((resolve) => {
        releaseRefresh = () => resolve(true)
      })),
    }
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  const text = (w: ReturnType<typeof mount>, css: string) => w.find(css).text()

  it('shows the balance, updates once at mount and then every 300 s, never two at a time', async () => {
    const w = mount(BalanceHud)
    await flushPromises()
    expect(text(w, '.balance-hud__copy')).toBe('当前余额$246.91')
    expect(text(w, '.balance-hud__time')).toBe('同步中')
    expect(w.find('.balance-hud__status--refreshing').exists()).toBe(true)
    expect(fakes.session.refreshSession).toHaveBeenCalledTimes(1)

    vi.setSystemTime(new Date(2026, 5, 1, 8, 5))
    fakes.session.auth.value = { user: { quota: 1000000 } }
    releaseRefresh!()
    await flushPromises()
    expect(text(w, '.balance-hud__copy')).toBe('当前余额$2.00')
    expect(text(w, '.balance-hud__time')).toBe('08:05')
    expect(w.find('.balance-hud__status--refreshing').exists()).toBe(false)

    vi.advanceTimersByTime(299_999)
    expect(fakes.session.refreshSession).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(fakes.session.refreshSession).toHaveBeenCalledTimes(2)
    // The next period finds this update still running.
    vi.advanceTimersByTime(300_000)
    await flushPromises()
    expect(fakes.session.refreshSession).toHaveBeenCalledTimes(2)

    w.unmount()
    releaseRefresh!()
    vi.advanceTimersByTime(900_000)
    expect(fakes.session.refreshSession).toHaveBeenCalledTimes(2)
  })

  it('without a session shows $0.00 and 同步中 and calls nothing', async () => {
    fakes.session.auth.value = null
    const w = mount(BalanceHud)
    await flushPromises()
    vi.advanceTimersByTime(600_000)
    await flushPromises()
    expect(text(w, '.balance-hud__copy')).toBe('当前余额$0.00')
    expect(text(w, '.balance-hud__time')).toBe('同步中')
    expect(fakes.session.refreshSession).not.toHaveBeenCalled()
  })

  it('keeps the time of a failed update', async () => {
    fakes.session.refreshSession.mockImplementation(async () => {
      fakes.session.auth.value = null
      return false
    })
    const w = mount(BalanceHud)
    await flushPromises()
    expect(text(w, '.balance-hud__copy')).toBe('当前余额$0.00')
    expect(text(w, '.balance-hud__time')).toBe('08:04')
    vi.advanceTimersByTime(300_000)
    await flushPromises()
    expect(fakes.session.refreshSession).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a left press on the figures', '.balance-hud__copy strong', 0, 1],
    ['a left press on the surface', '.balance-hud', 0, 1],
    ['a middle press', '.balance-hud__copy', 1, 0],
    ['a right press', '.balance-hud__copy', 2, 0],
    ['a left press on the close button', '.balance-hud__close', 0, 0],
    ['a left press on the close icon', '.balance-hud__close svg', 0, 0],
  ])('%s starts %s drag(s)', async (_name, css, button, drags) => {
    const w = mount(BalanceHud, { attachTo: document.body })
    await flushPromises()
    const target = w.find(css).element
    const press = new MouseEvent('mousedown', { button, bubbles: true, cancelable: true })
    target.dispatchEvent(press)
    expect(fakes.startDragging).toHaveBeenCalledTimes(drags)
    expect(press.defaultPrevented).toBe(drags === 1)
    w.unmount()
  })

  it('the close button switches the window off and the click goes no further', async () => {
    const w = mount(BalanceHud, { attachTo: document.body })
    await flushPromises()
    const outer = vi.fn()
    document.body.addEventListener('click', outer)
    fakes.invoke.mockRejectedValueOnce('window not found')
    const close = w.find('.balance-hud__close')
    expect(close.attributes('aria-label')).toBe('关闭余额浮窗')
    expect(close.attributes('title')).toBe('关闭')
    await close.trigger('click')
    await flushPromises()
    expect(fakes.invoke).toHaveBeenCalledExactlyOnceWith('toggle_balance_hud', { enabled: false })
    expect(outer).not.toHaveBeenCalled()
    document.body.removeEventListener('click', outer)
    w.unmount()
  })
})
