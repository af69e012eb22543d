import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import BaseDialog from './BaseDialog.vue'
import ConfirmDialog from './ConfirmDialog.vue'

const mounted: VueWrapper[] = []
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  // A failed test must not leave its mocked DOM methods to the next one.
  vi.restoreAllMocks()
})

const bodyLocked = () => document.body.classList.contains('dialog-open')

// Two dialogs on one page, each opened and closed on its own.
function twoDialogs() {
  const first = ref(false)
  const second = ref(false)
  const shown = ref(true)
  const Page = defineComponent({
    setup: () => () =>
      shown.value
        ? h('div', [
            h(BaseDialog, { open: first.value, title: 'A', onClose: () => (first.value = false) }),
            h(BaseDialog, { open: second.value, title: 'B', onClose: () => (second.value = false) }),
          ])
        : h('div'),
  })
  const wrapper = mount(Page, { attachTo: document.body })
  mounted.push(wrapper)
  return { wrapper, first, second, shown }
}

describe('BaseDialog', () => {
  it('holds the body class while any dialog is open', async () => {
    const { wrapper, first, second } = twoDialogs()
    expect(bodyLocked()).toBe(false)
    first.value = true
    await wrapper.vm.$nextTick()
    expect(bodyLocked()).toBe(true)
    second.value = true
    await wrapper.vm.$nextTick()
    first.value = false
    await wrapper.vm.$nextTick()
    expect(bodyLocked()).toBe(true)
    second.value = false
    await wrapper.vm.$nextTick()
    expect(bodyLocked()).toBe(false)
  })

  it('lets go of the body class when an open dialog is unmounted', async () => {
    const { wrapper, first, shown } = twoDialogs()
    first.value = true
    await wrapper.vm.$nextTick()
    shown.value = false
    await wrapper.vm.$nextTick()
    expect(bodyLocked()).toBe(false)
  })

  it('closes by its button or the backdrop, but not while busy or from a click inside', async () => {
    const wrapper = mount(BaseDialog, { props: { open: true, title: '订单历史', subtitle: 's' } })
    mounted.push(wrapper)
    expect(wrapper.get('h2').text()).toBe('订单历史')
    expect(wrapper.get('[role="dialog"]').attributes('aria-labelledby')).toBe(wrapper.get('h2').attributes('id'))
    await wrapper.get('.modal-panel').trigger('click')
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.get('.modal-backdrop').trigger('click')
    await wrapper.get('.modal-close-button').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(2)
    await wrapper.setProps({ busy: true })
    expect(wrapper.get('.modal-close-button').attributes('disabled')).toBeDefined()
    await wrapper.get('.modal-backdrop').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(2)
  })

  it('can stay off the body class (the payment dialog keeps the page scrolling)', () => {
    const wrapper = mount(BaseDialog, { props: { open: true, lockBody: false } })
    mounted.push(wrapper)
    expect(bodyLocked()).toBe(false)
  })

  it('can be named by a heading of its content and keep wheel and touch moves inside', async () => {
    const outside: string[] = []
    const listen = (e: Event) => outside.push(e.type)
    document.addEventListener('wheel', listen)
    document.addEventListener('touchmove', listen)
    try {
      const wrapper = mount(BaseDialog, {
        props: { open: true, closable: false, labelledBy: 'own-title', containScroll: true },
        slots: { default: '<h2 id="own-title">自己的标题</h2>' },
        attachTo: document.body,
      })
      mounted.push(wrapper)
      expect(wrapper.find('header').exists()).toBe(false)
      expect(wrapper.get('[role="dialog"]').attributes('aria-labelledby')).toBe('own-title')
      for (const type of ['wheel', 'touchmove']) wrapper.get('h2').element.dispatchEvent(new Event(type, { bubbles: true }))
      expect(outside).toEqual([])
      await wrapper.setProps({ containScroll: false })
      wrapper.get('h2').element.dispatchEvent(new Event('wheel', { bubbles: true }))
      expect(outside).toEqual(['wheel'])
    } finally {
      document.removeEventListener('wheel', listen)
      document.removeEventListener('touchmove', listen)
    }
  })
})

describe('ConfirmDialog', () => {
  it('answers confirm or cancel, and refuses both while busy', async () => {
    const wrapper = mount(ConfirmDialog, { props: { open: true, title: '关闭支付？', message: 'm', confirmLabel: '关闭' } })
    mounted.push(wrapper)
    const [cancel, confirm] = wrapper.findAll('.modal-actions button')
    expect(confirm.text()).toBe('关闭')
    await confirm.trigger('click')
    await cancel.trigger('click')
    await wrapper.get('.modal-backdrop').trigger('click')
    expect(wrapper.emitted('confirm')).toHaveLength(1)
    expect(wrapper.emitted('cancel')).toHaveLength(2)
    await wrapper.setProps({ busy: true, busyLabel: '处理中' })
    expect(wrapper.findAll('.modal-actions button')[1].text()).toBe('处理中')
    await wrapper.findAll('.modal-actions button')[1].trigger('click')
    expect(wrapper.emitted('confirm')).toHaveLength(1)
  })
})

describe('dialog focus', () => {
  const active = () => document.activeElement as HTMLElement | null
  const tab = (shift = false) =>
    active()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', keyCode: 9, shiftKey: shift, bubbles: true, cancelable: true }))

  // A page with an opener, a dialog with a field and two buttons, and a confirmation that the
  // dialog's second button opens over it.
  function page() {
    const open = ref(false)
    const asking = ref(false)
    const Page = defineComponent({
      setup: () => () =>
        h('div', [
          h('button', { id: 'opener', onClick: () => (open.value = true) }, 'open'),
          h(BaseDialog, { open: open.value, title: '配置', onClose: () => (open.value = false) }, {
            default: () => [
              h('input', { id: 'field' }),
              h('button', { id: 'ask', onClick: () => (asking.value = true) }, 'ask'),
            ],
          }),
          h(ConfirmDialog, { open: asking.value, title: '放弃？', onCancel: () => (asking.value = false), onConfirm: () => (asking.value = false) }),
        ]),
    })
    const wrapper = mount(Page, { attachTo: document.body })
    mounted.push(wrapper)
    return { wrapper, open, asking }
  }

  it('moves focus into an opened dialog, keeps Tab inside it and gives it back to the opener', async () => {
    const { open } = page()
    const opener = document.getElementById('opener')!
    opener.focus()
    opener.click()
    await nextTick()
    const panel = document.querySelector<HTMLElement>('[role="dialog"]')!
    await vi.waitFor(() => expect(active()).toBe(panel))

    // The panel's own tab stops are the close button, the field and the second button.
    const close = panel.querySelector<HTMLElement>('.modal-close-button')!
    const last = document.getElementById('ask')!
    last.focus()
    tab()
    expect(active()).toBe(close)
    tab(true)
    expect(active()).toBe(last)
    // Focus that wanders out (a click on the page behind) is brought back.
    opener.focus()
    expect(panel.contains(active())).toBe(true)

    open.value = false
    await nextTick()
    await vi.waitFor(() => expect(active()).toBe(opener))
  })

  it('hands the keyboard to a confirmation over the dialog and takes it back when it closes', async () => {
    const { asking, open } = page()
    const opener = document.getElementById('opener')!
    opener.focus()
    opener.click()
    await nextTick()
    const ask = document.getElementById('ask')!
    ask.focus()
    ask.click()
    await nextTick()
    const panels = document.querySelectorAll<HTMLElement>('[role="dialog"]')
    expect(panels).toHaveLength(2)
    const [cancel, confirm] = [...panels[1].querySelectorAll<HTMLElement>('.modal-actions button')]
    // The safe answer takes the focus; Tab goes round the confirmation only.
    await vi.waitFor(() => expect(active()).toBe(cancel))
    confirm.focus()
    tab()
    expect(active()).toBe(cancel)
    document.getElementById('field')!.focus()
    expect(panels[1].contains(active())).toBe(true)

    asking.value = false
    await nextTick()
    await vi.waitFor(() => expect(active()).toBe(ask))
    open.value = false
    await nextTick()
    await vi.waitFor(() => expect(active()).toBe(opener))

    // Both closing at once (the answer that drops the dialog): the focus goes to the opener of
    // the dialog, not into the removed panel.
    opener.click()
    await nextTick()
    await vi.waitFor(() => expect(active()?.getAttribute('role')).toBe('dialog'))
    document.getElementById('ask')!.click()
    await nextTick()
    await vi.waitFor(() => expect(active()?.hasAttribute('data-confirm-cancel')).toBe(true))
    asking.value = false
    open.value = false
    await nextTick()
    await vi.waitFor(() => expect(active()).toBe(opener))
  })

  it('gives the focus back with its ring after the keyboard, without it after the mouse', async () => {
    // As in the real engine: focus a script moves after a mouse event draws no ring of its own.
    const matches = Element.prototype.matches
    vi.spyOn(Element.prototype, 'matches').mockImplementation(function (this: Element, selector: string) {
      return selector === ':focus-visible' ? false : matches.call(this, selector)
    })
    const { open } = page()
    const opener = document.getElementById('opener')!
    const ringed = () => opener.classList.contains('focus-ring')
    const key = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    const press = () => document.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    const show = async () => {
      open.value = true
      await nextTick()
      await vi.waitFor(() => expect(active()?.getAttribute('role')).toBe('dialog'))
    }
    const close = async () => {
      open.value = false
      await nextTick()
      await vi.waitFor(() => expect(active()).toBe(opener))
    }

    // Opened from the keyboard, closed with the mouse: the ring shows.
    opener.focus()
    key()
    await show()
    press()
    await close()
    expect(ringed()).toBe(true)
    // The next use of the pointer takes the stand-in ring away.
    press()
    expect(ringed()).toBe(false)

    // Opened and closed with the mouse: no ring.
    opener.blur()
    press()
    opener.focus()
    await show()
    await close()
    expect(ringed()).toBe(false)

    // Opened with the mouse, closed from the keyboard: the ring shows.
    await show()
    key()
    await close()
    expect(ringed()).toBe(true)
    // Leaving the control takes it away as well.
    opener.blur()
    expect(ringed()).toBe(false)
  })
})
