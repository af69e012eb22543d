import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { useTheme } from './theme'

// A controllable "(prefers-color-scheme: dark)" query.
function fakeSystem(dark: boolean) {
  const listeners = new Set<(event: { matches: boolean }) => void>()
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: (event: { matches: boolean }) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (event: { matches: boolean }) => void) => listeners.delete(fn),
  }
  window.matchMedia = ((text: string) => {
    expect(text).toBe('(prefers-color-scheme: dark)')
    return query
  }) as unknown as typeof window.matchMedia
  return {
    set(next: boolean) {
      query.matches = next
      listeners.forEach((fn) => fn({ matches: next }))
    },
    listeners,
  }
}

const Probe = defineComponent({
  setup() {
    const theme = useTheme()
    return () => h('button', { onClick: theme.toggleTheme }, theme.effectiveTheme.value)
  },
})

const attribute = () => document.documentElement.getAttribute('data-theme')

beforeEach(() => {
  localStorage.clear()
  document.documentElement.removeAttribute('data-theme')
})

afterEach(() => {
  document.body.innerHTML = ''
})

describe('theme', () => {
  it('follows a live system change while no choice is stored', async () => {
    const system = fakeSystem(true)
    const wrapper = mount(Probe)
    expect(attribute()).toBe('dark')
    system.set(false)
    expect(attribute()).toBe('light')
    wrapper.unmount()
    expect(system.listeners.size).toBe(0)
  })

  it('one click under a dark system stores "light" and stops following the system', async () => {
    const system = fakeSystem(true)
    const wrapper = mount(Probe)
    await wrapper.get('button').trigger('click')
    expect(localStorage.getItem('monitor.ui.theme')).toBe('light')
    expect(attribute()).toBe('light')
    system.set(true)
    system.set(false)
    system.set(true)
    expect(attribute()).toBe('light')
    await wrapper.get('button').trigger('click')
    expect(localStorage.getItem('monitor.ui.theme')).toBe('dark')
    expect(attribute()).toBe('dark')
  })

  it.each([
    ['light', false, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['sepia', false, 'light'],
    ['', true, 'dark'],
  ])('a stored %j under a %s dark system shows %s', (stored, dark, expected) => {
    localStorage.setItem('monitor.ui.theme', stored)
    fakeSystem(dark)
    mount(Probe)
    expect(attribute()).toBe(expected)
  })
})
