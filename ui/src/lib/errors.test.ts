import { describe, expect, it } from 'vitest'
import { errorText, walletErrorText } from './errors'

const FALLBACK = '出错了。'

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['a command error text', '删除 API 密钥失败：HTTP 500', '删除 API 密钥失败：HTTP 500'],
    ['a text with blanks around, kept as it came', '  网络错误 ', '  网络错误 '],
    ['an Error', new Error('boom'), 'boom'],
    ['a plain object with a message', { message: 'from object' }, 'from object'],
    ['an empty text', '', FALLBACK],
    ['a blank text', ' \n\t ', FALLBACK],
    ['an Error without message', new Error(''), FALLBACK],
    ['an Error with a blank message', new Error('   '), FALLBACK],
    ['a message that is not text', { message: 42 }, FALLBACK],
    ['null', null, FALLBACK],
    ['undefined', undefined, FALLBACK],
    ['a number', 404, FALLBACK],
    ['an object without message', { code: 1 }, FALLBACK],
  ])('%s', (_label, failure, expected) => {
    expect(errorText(failure, FALLBACK)).toBe(expected)
  })
})

describe('walletErrorText', () => {
  it.each<[string, unknown, string]>([
    ['a gateway text', '余额不足', '余额不足'],
    ['a text kept untrimmed', ' 余额不足 ', ' 余额不足 '],
    ['the bare word error', 'error', FALLBACK],
    ['the word error with blanks', '  error ', FALLBACK],
    ['an Error saying error', new Error('error'), FALLBACK],
    ['a longer text containing error', 'error: HTTP 500', 'error: HTTP 500'],
    ['a blank text', '  ', FALLBACK],
    ['nothing', undefined, FALLBACK],
  ])('%s', (_label, failure, expected) => {
    expect(walletErrorText(failure, FALLBACK)).toBe(expected)
  })
})
