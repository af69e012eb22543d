import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { decodePayload } from '@/lib/paymentPayload'

// Every shell operation is recorded in order, with the confirmation's state at that moment.
const shell = vi.hoisted(() => {
  const state = {
    calls: [] as { op: string; args: unknown[]; confirmOpen?: boolean }[],
    createOutcome: (async () => {}) as () => Promise<void>,
    current: null as { confirmOpen: { value: boolean } } | null,
  }
  const record = (op: string) => async (...args: unknown[]) => {
    state.calls.push({ op, args, confirmOpen: state.current?.confirmOpen.value })
    if (op === 'create') return state.createOutcome()
  }
  const bridge = {
    createWebview: record('create'),
    setWebviewPosition: record('position'),
    setWebviewSize: record('size'),
    webviewHide: record('hide'),
    webviewShow: record('show'),
    webviewClose: record('close'),
  }
  return { state, bridge }
})
vi.mock('@/bridge', () => shell.bridge)
const calls = shell.state.calls

import PaymentDialog from './PaymentDialog.vue'
import { usePaymentView, type PaymentView } from './usePaymentView'

let rect = { left: 40.5, top: 12.4, width: 799.5, height: 600.49 }
let loaders: { loadWalletSummary: ReturnType<typeof vi.fn>; loadBillingHistory: ReturnType<typeof vi.fn> }

function setup(withDialog = true): { payment: PaymentView; wrapper: ReturnType<typeof mount> | null } {
  const payment = usePaymentView(loaders as never)
  shell.state.current = payment
  const wrapper = withDialog ? mount(PaymentDialog, { props: { payment }, attachTo: document.body }) : null
  return { payment, wrapper }
}

const ops = () => calls.map((c) => c.op)

beforeEach(() => {
  vi.useFakeTimers()
  calls.length = 0
  shell.state.createOutcome = async () => {}
  rect = { left: 40.5, top: 12.4, width: 799.5, height: 600.49 }
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => ({ ...rect, x: rect.left, y: rect.top,
    right: rect.left + rect.width, bottom: rect.top + rect.height, toJSON: () => ({}) }) as DOMRect)
  loaders = { loadWalletSummary: vi.fn(async () => {}), loadBillingHistory: vi.fn(async () => {}) }
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('openPaymentView', () => {
  it('creates the view over the host with the encoded page address, then fits it: position before size', async () => {
    const { payment, wrapper } = setup()
    payment.paymentError.value = 'old'
    await payment.openPaymentView('https://pay.example/submit', { money: 10, name: '会员', sign: null, pay_url: 'x' })
    await flushPromises()
    expect(payment.paymentOpen.value).toBe(true)
    expect(payment.paymentError.value).toBe('')
    expect(wrapper!.find('.wallet-payment-webview-host[aria-label="微信支付页面"]').exists()).toBe(true)
    expect(ops()).toEqual(['create', 'position', 'size'])
    const [label, placement] = calls[0].args as [string, { url: string }]
    expect(label).toBe('payment')
    expect(placement).toMatchObject({ x: 41, y: 12, width: 800, height: 600, focus: true })
    expect(placement.url.startsWith('/payment.html#')).toBe(true)
    expect(decodePayload(placement.url.slice('/payment.html#'.length))).toStrictEqual(
      { url: 'https://pay.example/submit', params: { money: '10', name: '会员' } })
    expect(calls[1].args).toEqual(['payment', 41, 12])
    expect(calls[2].args).toEqual(['payment', 800, 600])
  })

  it('closes a view left from before and creates a new one', async () => {
    const { payment } = setup()
    await payment.openPaymentView('https://a.example/', null)
    await flushPromises()
    calls.length = 0
    await payment.openPaymentView('https://b.example/', [])
    await flushPromises()
    expect(ops()).toEqual(['close', 'create', 'position', 'size'])
  })

  it('shows the shell\'s refusal in the dialog and keeps the handle until closed', async () => {
    shell.state.createOutcome = async () => { throw 'webview label already exists' }
    const { payment, wrapper } = setup()
    await payment.openPaymentView('https://pay.example/', {})
    await flushPromises()
    expect(payment.paymentError.value).toBe('支付页面加载失败：webview label already exists')
    expect(wrapper!.find('.wallet-payment-dialog > .inline-error').text()).toBe('支付页面加载失败：webview label already exists')
    expect(payment.paymentOpen.value).toBe(true)
    await payment.closePaymentView()
    expect(ops()).toEqual(['create', 'close'])
  })

  it('a view that the shell finishes creating after it was closed is closed again', async () => {
    let finishCreation!: () => void
    shell.state.createOutcome = () => new Promise<void>((resolve) => { finishCreation = resolve })
    const { payment } = setup()
    await payment.openPaymentView('https://pay.example/', {})
    await payment.closePaymentView()
    finishCreation()
    await flushPromises()
    expect(ops()).toEqual(['create', 'close', 'close'])
  })

  it('without a host element reports the missing container and creates nothing', async () => {
    const { payment } = setup(false)
    await payment.openPaymentView('https://pay.example/', {})
    expect(payment.paymentError.value).toBe('支付容器初始化失败。')
    expect(payment.paymentOpen.value).toBe(true)
    expect(ops()).toEqual([])
  })
})

describe('re-fitting on resize', () => {
  it('fits once, 80 ms after the last resize, at the host\'s new rectangle', async () => {
    const { payment } = setup()
    await payment.openPaymentView('https://pay.example/', {})
    await flushPromises()
    calls.length = 0
    rect = { left: 100, top: 50.5, width: 900.2, height: 700 }
    payment.scheduleFit()
    vi.advanceTimersByTime(60)
    payment.scheduleFit()
    vi.advanceTimersByTime(79)
    expect(ops()).toEqual([])
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(calls.map((c) => [c.op, ...c.args])).toEqual([['position', 'payment', 100, 51], ['size', 'payment', 900, 700]])
  })

  it('does nothing while the dialog is closed, and a pending fit dies with the view', async () => {
    const { payment } = setup()
    payment.scheduleFit()
    vi.advanceTimersByTime(200)
    expect(ops()).toEqual([])
    await payment.openPaymentView('https://pay.example/', {})
    await flushPromises()
    calls.length = 0
    payment.scheduleFit()
    await payment.closePaymentView()
    vi.advanceTimersByTime(200)
    await flushPromises()
    expect(ops()).toEqual(['close'])
  })
})

describe('closing and continuing', () => {
  it('hides the view before the confirmation shows; 继续支付 shows and re-fits it', async () => {
    const { payment, wrapper } = setup()
    await payment.openPaymentView('https://pay.example/', {})
    await flushPromises()
    calls.length = 0
    await wrapper!.find('.wallet-payment-dialog__close-action').trigger('click')
    await flushPromises()
    expect(calls).toEqual([{ op: 'hide', args: ['payment'], confirmOpen: false }])
    const confirm = wrapper!.find('.wallet-payment-confirm[role="alertdialog"]')
    expect(confirm.find('h2').text()).toBe('关闭支付页面？')
    expect(confirm.find('p').text()).toBe('如果已经扫码支付，关闭后会刷新余额和订单状态；如果还没支付，订单可能保持待支付。')
    calls.length = 0
    rect = { left: 10, top: 20, width: 300, height: 200 }
    const [cont] = confirm.findAll('button')
    expect(cont.text()).toBe('继续支付')
    await cont.trigger('click')
    await flushPromises()
    expect(payment.confirmOpen.value).toBe(false)
    expect(calls.map((c) => [c.op, ...c.args])).toEqual([['show', 'payment'], ['position', 'payment', 10, 20], ['size', 'payment', 300, 200]])
  })

  it('确认关闭 closes the view, reloads balance and orders, and closes the dialog 520 ms later', async () => {
    const { payment, wrapper } = setup()
    await payment.openPaymentView('https://pay.example/', {})
    await flushPromises()
    await payment.askClosePayment()
    await flushPromises()
    calls.length = 0
    const confirmClose = wrapper!.findAll('.wallet-payment-confirm button')[1]
    expect(confirmClose.text()).toBe('确认关闭')
    await confirmClose.trigger('click')
    await flushPromises()
    expect(ops()).toEqual(['close'])
    expect(payment.confirmOpen.value).toBe(false)
    expect(loaders.loadWalletSummary).toHaveBeenCalledTimes(1)
    expect(loaders.loadBillingHistory).toHaveBeenCalledTimes(1)
    expect(wrapper!.find('.wallet-payment-webview-host').exists()).toBe(false)
    expect(wrapper!.find('.wallet-payment-complete-state[role="status"]').text()).toContain('正在同步支付结果')
    const done = wrapper!.find('.wallet-payment-dialog__done-action')
    expect(done.text()).toBe('同步中...')
    expect(done.attributes('disabled')).toBeDefined()
    vi.advanceTimersByTime(519)
    expect(payment.paymentOpen.value).toBe(true)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(payment.paymentOpen.value).toBe(false)
    expect(payment.finishing.value).toBe(false)
    expect(wrapper!.find('.modal-backdrop--payment').exists()).toBe(false)
  })
})

describe('finishPayment', () => {
  it('finishes once when the return event and the button come together, and waits for both reloads', async () => {
    let releaseSummary!: () => void
    loaders.loadWalletSummary.mockImplementation(() => new Promise<void>((r) => { releaseSummary = r }))
    const { payment } = setup()
    await payment.openPaymentView('https://pay.example/', {})
    await flushPromises()
    payment.paymentError.value = 'shown'
    calls.length = 0
    const first = payment.finishPayment()
    const second = payment.finishPayment()
    await flushPromises()
    vi.advanceTimersByTime(2000)
    expect(payment.paymentOpen.value).toBe(true)
    releaseSummary()
    await Promise.all([first, second])
    vi.advanceTimersByTime(520)
    expect(ops()).toEqual(['close'])
    expect(loaders.loadWalletSummary).toHaveBeenCalledTimes(1)
    expect(loaders.loadBillingHistory).toHaveBeenCalledTimes(1)
    expect(payment.paymentOpen.value).toBe(false)
    expect(payment.paymentError.value).toBe('')
  })

  it('closes the dialog even when the reloads fail', async () => {
    loaders.loadWalletSummary.mockRejectedValue(new Error('down'))
    const { payment } = setup()
    await payment.openPaymentView('https://pay.example/', {})
    await flushPromises()
    await payment.finishPayment()
    vi.advanceTimersByTime(520)
    expect(payment.paymentOpen.value).toBe(false)
  })

  it('the return event while the confirmation is shown hides it; a failing shell is ignored throughout', async () => {
    const { payment } = setup()
    await payment.openPaymentView('https://pay.example/', {})
    await flushPromises()
    await payment.askClosePayment()
    expect(payment.confirmOpen.value).toBe(true)
    await payment.finishPayment()
    expect(payment.confirmOpen.value).toBe(false)
    // Closing without a view asks nothing of the shell.
    calls.length = 0
    await payment.closePaymentView()
    expect(ops()).toEqual([])
  })
})
