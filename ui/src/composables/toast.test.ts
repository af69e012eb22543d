import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { TOAST_LIFETIME_MS, useToast } from './toast'

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  useToast().clearToasts(true)
  vi.useRealTimers()
})

describe('useToast', () => {
  it('closes a toast after its lifetime and tells its owner once', () => {
    const { showToast, toasts } = useToast()
    const onClose = vi.fn()
    showToast({ title: 't', text: 'a', onClose })
    expect(toasts.value.map((t) => t.text)).toEqual(['a'])
    vi.advanceTimersByTime(TOAST_LIFETIME_MS - 1)
    expect(toasts.value).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(toasts.value).toHaveLength(0)
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it('keeps a held or lasting toast until it is closed; a quiet close tells nobody', () => {
    const { showToast, holdToast, closeToast, toasts } = useToast()
    const onClose = vi.fn()
    const held = showToast({ title: 't', text: 'held', onClose })
    showToast({ title: 't', text: 'lasting', lifetime: null })
    holdToast(held)
    vi.advanceTimersByTime(60_000)
    expect(toasts.value.map((t) => t.text)).toEqual(['held', 'lasting'])
    closeToast(held, true)
    expect(onClose).not.toHaveBeenCalled()
    expect(toasts.value.map((t) => t.text)).toEqual(['lasting'])
  })
})
