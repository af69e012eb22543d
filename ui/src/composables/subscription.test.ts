import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'

const bridge = vi.hoisted(() => {
  const state = {
    handler: null as ((message: unknown) => void) | null,
    unlisten: vi.fn(),
    release: null as (() => void) | null,
  }
  return {
    state,
    // The handle arrives only when the test releases it.
    listen: vi.fn((_event: string, handler: (message: unknown) => void) => {
      state.handler = handler
      return new Promise<() => void>((resolve) => {
        state.release = () => resolve(state.unlisten)
      })
    }),
  }
})
vi.mock('@/bridge', () => ({ listen: bridge.listen }))

import { useEventListener, useSubscription } from './subscription'

function viewListening(handler: (payload: unknown) => void) {
  return defineComponent({
    setup() {
      useEventListener('balance-hud-closed', handler)
      return () => h('div')
    },
  })
}

beforeEach(() => {
  bridge.state.unlisten.mockReset()
  bridge.listen.mockClear()
})

describe('useEventListener', () => {
  it('delivers payloads while mounted and unsubscribes on unmount', async () => {
    const seen: unknown[] = []
    const wrapper = mount(viewListening((p) => seen.push(p)))
    expect(bridge.listen).toHaveBeenCalledWith('balance-hud-closed', expect.any(Function))
    bridge.state.release!()
    await flushPromises()
    bridge.state.handler!({ event: 'balance-hud-closed', id: 1, payload: 'x' })
    expect(seen).toEqual(['x'])
    wrapper.unmount()
    expect(bridge.state.unlisten).toHaveBeenCalledTimes(1)
    bridge.state.handler!({ event: 'balance-hud-closed', id: 1, payload: 'late' })
    expect(seen).toEqual(['x'])
  })

  it('unsubscribes at once when the handle arrives after unmount', async () => {
    const seen: unknown[] = []
    const wrapper = mount(viewListening((p) => seen.push(p)))
    wrapper.unmount()
    expect(bridge.state.unlisten).not.toHaveBeenCalled()
    bridge.state.handler!({ event: 'balance-hud-closed', id: 1, payload: 'between' })
    bridge.state.release!()
    await flushPromises()
    expect(bridge.state.unlisten).toHaveBeenCalledTimes(1)
    expect(seen).toEqual([])
  })
})

describe('useSubscription', () => {
  it('stops once however often stop is called, and reports a failure to subscribe', async () => {
    const end = vi.fn()
    const sub = useSubscription(async () => end)
    await sub.ready
    sub.stop()
    sub.stop()
    expect(end).toHaveBeenCalledTimes(1)

    const onError = vi.fn()
    const failing = useSubscription(async () => {
      throw 'no listener'
    }, onError)
    await failing.ready
    expect(onError).toHaveBeenCalledWith('no listener')
  })
})
