import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { encodePaymentPayload } from '@/lib/paymentPayload'
import { runPaymentPage, START_DELAY_MS } from './page'

// The real page's markup, so the script meets the ids and classes it will find there.
const pageHtml = readFileSync(resolve(process.cwd(), 'payment.html'), 'utf8')
const body = /<body>([\s\S]*)<\/body>/.exec(pageHtml)![1]

let submitted: { action: string; method: string; fields: [string, string][]; elements: number }[]
let nav: { replace: Mock<(url: string) => void> }

beforeEach(() => {
  vi.useFakeTimers()
  document.body.innerHTML = body
  submitted = []
  nav = { replace: vi.fn<(url: string) => void>() }
  // Read through the prototypes: the form's own members may be hidden by its fields.
  vi.spyOn(HTMLFormElement.prototype, 'submit').mockImplementation(function (this: HTMLFormElement) {
    const all = (css: string) => [...Element.prototype.querySelectorAll.call(this, css)]
    const inputs = all('input') as HTMLInputElement[]
    expect(inputs.every((i) => i.type === 'hidden')).toBe(true)
    submitted.push({ action: Element.prototype.getAttribute.call(this, 'action')!,
      method: String(Reflect.get(HTMLFormElement.prototype, 'method', this)).toLowerCase(),
      fields: inputs.map((i) => [i.name, i.value]), elements: all('*').length })
  })
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const hashOf = (payload: unknown) => '#' + btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(payload))))
const status = () => document.getElementById('payment-status')!
const spinnerHidden = () => document.querySelector<HTMLElement>('.spinner')!.hidden
const clickFallback = () => document.getElementById('fallback-button')!.click()

describe('the payment page', () => {
  it('waits 160 ms, then posts the fields once; every click on 手动跳转 posts again', () => {
    const hash = '#' + encodePaymentPayload({ url: 'https://pay.example/submit.php', params: { money: '10', name: '月度 VIP"><b>x' } })
    runPaymentPage(document, hash, nav)
    vi.advanceTimersByTime(START_DELAY_MS - 1)
    expect(submitted).toHaveLength(0)
    expect(status().textContent).toBe('请稍候，支付页面即将跳转。')
    vi.advanceTimersByTime(1)
    expect(submitted).toHaveLength(1)
    expect(submitted[0]).toMatchObject({ action: 'https://pay.example/submit.php', method: 'post',
      fields: [['money', '10'], ['name', '月度 VIP"><b>x']] })
    expect(submitted[0].elements).toBe(2)
    clickFallback()
    expect(submitted).toHaveLength(2)
    expect(document.querySelectorAll('form')).toHaveLength(2)
    expect(nav.replace).not.toHaveBeenCalled()
  })

  // Browsers let a form's fields hide the form's own members of the same name: with an input named
  // "submit", form.submit is that input, and assigning to a hidden member throws in strict code.
  // happy-dom does not, so the forms this test makes are given that behaviour for these names.
  function formsShadowedBy(names: string[]): void {
    const create = document.createElement.bind(document)
    vi.spyOn(document, 'createElement').mockImplementation(((tag: string, options?: ElementCreationOptions) => {
      const element = create(tag, options)
      if (!(element instanceof HTMLFormElement)) return element
      const field = (name: string) => Element.prototype.querySelector.call(element, `[name="${name}"]`)
      for (const name of names) {
        Object.defineProperty(element, name, {
          configurable: true,
          get: () => field(name) ?? Reflect.get(HTMLFormElement.prototype, name, element),
          set: (value: unknown) => {
            if (field(name)) throw new TypeError(`Cannot assign to read only property '${name}' of form`)
            Reflect.set(HTMLFormElement.prototype, name, value, element)
          },
        })
      }
      return element
    }) as typeof document.createElement)
  }

  it('posts fields named like the form\'s own members (submit, action, method)', () => {
    formsShadowedBy(['submit', 'action', 'method', 'acceptCharset'])
    const params = { money: '10', submit: '1', action: 'pay', method: 'wxpay', appendChild: 'x', acceptCharset: 'GBK' }
    runPaymentPage(document, '#' + encodePaymentPayload({ url: 'https://pay.example/submit.php', params }), nav)
    vi.advanceTimersByTime(START_DELAY_MS)
    expect(status().textContent).toBe('请稍候，支付页面即将跳转。')
    expect(submitted).toEqual([{ action: 'https://pay.example/submit.php', method: 'post', fields: Object.entries(params), elements: 6 }])
    clickFallback()
    expect(submitted).toHaveLength(2)
  })

  it.each([
    ['no fields', { url: 'https://pay.example/qr?id=1', params: {} }],
    ['only null fields', { url: 'weixin://wxpay/bizpayurl?pr=1', params: { sign: null } }],
    ['params not an object', { url: 'alipay://platformapi/startapp', params: 'x' }],
  ])('with %s replaces the page by the address', (_name, payload) => {
    runPaymentPage(document, hashOf(payload), nav)
    vi.advanceTimersByTime(START_DELAY_MS)
    expect(nav.replace).toHaveBeenCalledExactlyOnceWith(payload.url)
    expect(submitted).toHaveLength(0)
  })

  it.each([
    ['an empty fragment', '', '缺少支付参数。'],
    ['a bare #', '#', '缺少支付参数。'],
    ['a fragment that is not base64', '#***', '支付参数不是有效的 Base64 文本。'],
    ['a fragment that is not JSON', '#' + btoa('not json'), '支付参数不是有效的 JSON 文本。'],
  ])('with %s shows the error and never moves, not even on a click', (_name, hash, message) => {
    expect(runPaymentPage(document, hash, nav)).toBeNull()
    expect(status().textContent).toBe(message)
    expect(status().classList.contains('error')).toBe(true)
    expect(spinnerHidden()).toBe(true)
    clickFallback()
    vi.advanceTimersByTime(1000)
    expect(nav.replace).not.toHaveBeenCalled()
    expect(submitted).toHaveLength(0)
  })

  it.each([
    ['no address', { params: { a: '1' } }, '缺少支付地址。'],
    ['a javascript: address', { url: 'javascript:document.title="x"', params: {} }, '支付地址无效'],
    ['a javascript: form target', { url: 'javascript:void 0', params: { a: '1' } }, '支付地址无效'],
    ['an address of the app itself', { url: 'quenvara://localhost/index.html', params: {} }, '支付地址无效'],
  ])('with %s shows the error after the start and on clicks, and goes nowhere', (_name, payload, message) => {
    runPaymentPage(document, hashOf(payload), nav)
    expect(status().classList.contains('error')).toBe(false)
    vi.advanceTimersByTime(START_DELAY_MS)
    expect(status().textContent).toContain(message)
    expect(status().classList.contains('error')).toBe(true)
    expect(spinnerHidden()).toBe(true)
    clickFallback()
    expect(nav.replace).not.toHaveBeenCalled()
    expect(submitted).toHaveLength(0)
    expect(document.querySelectorAll('form')).toHaveLength(0)
  })
})
