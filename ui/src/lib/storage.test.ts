import { afterEach, describe, expect, it, vi } from 'vitest'
import { readStorage, removeStorage, writeStorage } from './storage'

afterEach(() => {
  vi.restoreAllMocks()
  localStorage.clear()
})

describe('storage', () => {
  it('writes, reads back and removes', () => {
    expect(readStorage('k')).toBeNull()
    expect(writeStorage('k', 'v')).toBe(true)
    expect(readStorage('k')).toBe('v')
    removeStorage('k')
    expect(readStorage('k')).toBeNull()
  })

  it('never throws when storage refuses every access', () => {
    const refuse = () => {
      throw new DOMException('denied', 'SecurityError')
    }
    // A disabled store throws as soon as it is touched.
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(refuse)
    expect(readStorage('k')).toBeNull()
    expect(writeStorage('k', 'v')).toBe(false)
    expect(() => removeStorage('k')).not.toThrow()
  })
})
