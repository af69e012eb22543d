import { describe, expect, it } from 'vitest'
import {
  PAYMENT_URL_KEYS,
  UNSUPPORTED_URL,
  decodePayload,
  encodePaymentPayload,
  paymentAction,
  paymentFormFields,
  paymentPageUrl,
} from './paymentPayload'

describe('paymentFormFields', () => {
  it.each([
    ['numbers and texts kept as text, nulls and address keys dropped',
      { money: 10, name: 'VIP', sign: null, pay_url: 'https://pay.example/x' }, { money: '10', name: 'VIP' }],
    ['only address keys and nulls', Object.fromEntries([...PAYMENT_URL_KEYS.map((k) => [k, 'x']), ['sign', null]]), {}],
    ['null params', null, {}],
    ['missing params', undefined, {}],
    ['a list', [{ money: 1 }], {}],
    ['a text', 'money=1', {}],
    ['booleans, fractions, zero and empty text', { a: true, b: false, c: 0.1, d: 0, e: '', f: 1e21 },
      { a: 'true', b: 'false', c: '0.1', d: '0', e: '', f: '1e+21' }],
    ['nested values as JSON', { list: [1, 'a'], obj: { k: null } }, { list: '[1,"a"]', obj: '{"k":null}' }],
    ['address keys differ by case from kept ones', { URL: 'kept', Url: 'kept', qrCode: 'dropped' }, { URL: 'kept', Url: 'kept' }],
  ])('%s', (_name, params, expected) => {
    expect(paymentFormFields(params)).toStrictEqual(expected)
  })

  it('keeps the members in the order the gateway sent them', () => {
    expect(Object.keys(paymentFormFields({ z: 1, a: 2, m: 3 }))).toEqual(['z', 'a', 'm'])
  })
})

describe('payment payload encoding', () => {
  it.each([
    // Compact JSON, url first; standard alphabet with padding.
    [{ url: 'https://p.example/pay', params: {} }, btoa('{"url":"https://p.example/pay","params":{}}')],
    [{ url: 'https://p.example/?a=1&b=2', params: { money: '10' } },
      btoa('{"url":"https://p.example/?a=1&b=2","params":{"money":"10"}}')],
  ])('encodes %j', (payload, expected) => {
    expect(encodePaymentPayload(payload)).toBe(expected)
  })

  it('writes characters beyond ASCII as UTF-8, not as escapes, and uses + / =', () => {
    const encoded = encodePaymentPayload({ url: 'https://p.example/', params: { name: '季度会员 · VIP', x: '>?>' } })
    expect(encoded).toMatch(/^[A-Za-z0-9+/]+={0,2}$/)
    expect(encoded).toMatch(/[+/]/)
    const bytes = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0))
    expect(new TextDecoder().decode(bytes)).toBe('{"url":"https://p.example/","params":{"name":"季度会员 · VIP","x":">?>"}}')
    expect(encoded.length % 4).toBe(0)
  })

  it.each([
    ['Chinese product names', { body: '岚汀驿 月度套餐（30 天）', subject: '充值 ¥10' }],
    ['emoji and symbols beyond the basic plane', { note: '支付 🚀 𠀀', quote: '"\\\n' }],
    ['empty fields', {}],
  ])('round-trips %s through the page decoder unchanged', (_name, raw) => {
    const payload = { url: 'https://pay.example/submit.php', params: paymentFormFields(raw) }
    const url = paymentPageUrl(payload)
    expect(url.startsWith('/payment.html#')).toBe(true)
    expect(decodePayload(url.slice('/payment.html#'.length))).toStrictEqual(payload)
  })
})

describe('decodePayload', () => {
  it.each([
    ['an empty fragment', '', '缺少支付参数。'],
    ['text that is not base64', '%%%not*base64', '支付参数不是有效的 Base64 文本。'],
    ['bytes that are not UTF-8', btoa('\xff\xfe{'), '支付参数不是有效的 UTF-8 文本。'],
    ['UTF-8 that is not JSON', btoa('{"url":'), '支付参数不是有效的 JSON 文本。'],
  ])('refuses %s', (_name, fragment, message) => {
    expect(() => decodePayload(fragment)).toThrow(message)
  })
})

describe('paymentAction', () => {
  it.each([
    ['no fields: a plain redirect', { url: 'https://p.example/pay?id=1', params: {} }, { kind: 'redirect', url: 'https://p.example/pay?id=1' }],
    ['null params', { url: 'weixin://wxpay/bizpayurl?pr=abc', params: null }, { kind: 'redirect', url: 'weixin://wxpay/bizpayurl?pr=abc' }],
    ['list params', { url: 'alipay://x', params: ['a'] }, { kind: 'redirect', url: 'alipay://x' }],
    ['only nulls', { url: 'http://p.example/', params: { a: null } }, { kind: 'redirect', url: 'http://p.example/' }],
    ['fields: a post', { url: 'HTTPS://p.example/submit', params: { money: '10', name: 'VIP', sign: null } },
      { kind: 'post', url: 'HTTPS://p.example/submit', fields: [['money', '10'], ['name', 'VIP']] }],
  ])('%s', (_name, payload, expected) => {
    expect(paymentAction(payload)).toStrictEqual(expected)
  })

  it.each([
    ['no url', { params: {} }, '缺少支付地址。'],
    ['an empty url', { url: '', params: {} }, '缺少支付地址。'],
    ['a url that is not text', { url: 42 }, '缺少支付地址。'],
    ['a payload that is not an object', 'https://p.example/', '缺少支付地址。'],
    ['a javascript: address', { url: 'javascript:alert(1)', params: {} }, UNSUPPORTED_URL],
    ['a javascript: address with fields', { url: ' javascript:alert(1)', params: { a: '1' } }, UNSUPPORTED_URL],
    ['a data: address', { url: 'data:text/html,<b>x</b>', params: {} }, UNSUPPORTED_URL],
    ['the app\'s own pages', { url: 'quenvara://localhost/index.html', params: {} }, UNSUPPORTED_URL],
    ['a file address', { url: 'file:///etc/passwd', params: { a: '1' } }, UNSUPPORTED_URL],
    ['a relative address', { url: '/index.html', params: {} }, UNSUPPORTED_URL],
  ])('refuses %s', (_name, payload, message) => {
    expect(() => paymentAction(payload)).toThrow(message)
  })
})
