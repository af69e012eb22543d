import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import type { PaymentRecord } from '@/bridge/commands'
import WalletOrdersDialog from './WalletOrdersDialog.vue'

const mounted: VueWrapper[] = []
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
})

const order = (n: number): PaymentRecord => ({
  id: n, user_id: 7, amount: 10, money: 72, created_at: 0, completed_at: null, status: 'success',
  trade_no: `NO${n}`, payment_method: 'wxpay',
})

describe('orders dialog', () => {
  // A gateway may ignore the page size; the dialog still shows one page.
  it.each<[number, number]>([
    [0, 0],
    [5, 5],
    [20, 20],
    [10000, 20],
  ])('an answer of %i orders shows %i rows', (sent, shown) => {
    const wrapper = mount(WalletOrdersDialog, {
      props: { open: true, isAdmin: true, orders: Array.from({ length: sent }, (_, i) => order(i + 1)), total: sent,
        page: 1, source: 'all', loading: false, error: '' },
    })
    mounted.push(wrapper)
    const rows = wrapper.findAll('.wallet-orders-row')
    expect(rows).toHaveLength(shown)
    if (shown) expect(rows[shown - 1].get('.wallet-orders-row__trade').text()).toBe(`NO${shown}`)
    expect(wrapper.get('.wallet-orders-toolbar span').text()).toBe(`全部订单 · 共 ${sent} 条`)
  })
})
