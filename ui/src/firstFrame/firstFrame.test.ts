import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { HIDDEN_WINDOW_DELAY_MS, opensOnLogin, startInterface } from './firstFrame'

type HappyWindow = { happyDOM: { settings: { handleDisabledFileLoadingAsSuccess: boolean } } }

const SCRIPT = '/assets/main.js'
const FRAME =
  '<div class="app-shell app-shell--login"><form class="login-form"><input name="account"><input name="password"></form></div>'

function page(withFrame = true): void {
  document.head.innerHTML = `<link rel="preload" href="${SCRIPT}" as="script">`
  document.body.innerHTML = `<div id="app"></div>${withFrame ? `<template id="first-frame">${FRAME}</template>` : ''}`
}

function scripts(): string[] {
  return Array.from(document.head.querySelectorAll('script')).map((s) => new URL(s.src).pathname)
}

beforeEach(() => {
  // The test document loads no scripts: a script element added is all these tests look at.
  ;(window as unknown as HappyWindow).happyDOM.settings.handleDisabledFileLoadingAsSuccess = true
  vi.useFakeTimers()
  localStorage.clear()
  document.documentElement.removeAttribute('data-theme')
  window.location.hash = ''
})

afterEach(() => {
  vi.useRealTimers()
})

describe('opensOnLogin', () => {
  it.each([
    ['', true],
    ['#', true],
    ['#/', true],
    ['#/login', true],
    ['#/login?redirect=/wallet', true],
    ['#/balance-hud', false],
    ['#/dashboard', false],
    ['#/loginx', false],
  ])('%j → %s', (hash, expected) => {
    expect(opensOnLogin(hash)).toBe(expected)
  })
})

describe('startInterface', () => {
  it('shows the login page inert and loads the script only after the frame', () => {
    page()
    localStorage.setItem('monitor.lastLoginAccount', 'alice')
    localStorage.setItem('monitor.ui.theme', 'dark')
    startInterface(window)

    const shown = document.querySelector('#app > .app-shell')
    expect(shown).not.toBeNull()
    expect(shown!.hasAttribute('inert')).toBe(true)
    expect(document.querySelector<HTMLInputElement>('#app input[name="account"]')!.value).toBe('alice')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(scripts()).toEqual([])

    vi.runAllTimers()
    expect(scripts()).toEqual([SCRIPT])
  })

  it('loads the script in a window that never paints, once', () => {
    page()
    const frames = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0)
    startInterface(window)
    vi.advanceTimersByTime(HIDDEN_WINDOW_DELAY_MS - 1)
    expect(scripts()).toEqual([])
    vi.advanceTimersByTime(1)
    expect(scripts()).toEqual([SCRIPT])
    // The frame that comes late loads nothing twice.
    frames.mock.calls[0]![0](0)
    vi.runAllTimers()
    expect(scripts()).toEqual([SCRIPT])
  })

  it.each([
    ['a saved sign-in', () => localStorage.setItem('monitor.auth', '{"token":"t"}')],
    ['the balance window', () => (window.location.hash = '#/balance-hud')],
    ['a page without the frame', () => page(false)],
  ])('with %s shows nothing and loads the script at once', (_, arrange) => {
    page()
    arrange()
    startInterface(window)
    expect(document.getElementById('app')!.children).toHaveLength(0)
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false)
    expect(scripts()).toEqual([SCRIPT])
  })
})
