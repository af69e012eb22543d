import { describe, expect, it } from 'vitest'
import { DEFAULT_API_BASE_URL } from '@/config'
import { normalizeBaseUrl, stripTrailingSlashes } from './url'

describe('normalizeBaseUrl', () => {
  it.each<[string, string]>([
    ['https://g.example', 'https://g.example'],
    ['https://g.example/', 'https://g.example'],
    ['https://g.example///', 'https://g.example'],
    ['  https://g.example/api/  ', 'https://g.example/api'],
    ['http://127.0.0.1:3000//', 'http://127.0.0.1:3000'],
    ['', DEFAULT_API_BASE_URL],
    ['   ', DEFAULT_API_BASE_URL],
    ['///', DEFAULT_API_BASE_URL],
    [' / ', DEFAULT_API_BASE_URL],
  ])('%j gives %j', (input, expected) => {
    expect(normalizeBaseUrl(input)).toBe(expected)
  })

  it('strips without a fallback', () => {
    expect(stripTrailingSlashes(' // ')).toBe('')
    expect(stripTrailingSlashes('a/b//')).toBe('a/b')
  })

  it('the default address itself is already normal', () => {
    expect(normalizeBaseUrl(DEFAULT_API_BASE_URL)).toBe(DEFAULT_API_BASE_URL)
    expect(DEFAULT_API_BASE_URL.endsWith('/')).toBe(false)
  })
})
