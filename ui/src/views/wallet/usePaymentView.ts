// The payment view: a child web view labelled "payment" laid over the payment dialog's host
// element, showing /payment.html, which moves on to the provider. The native navigation guard
// stops the view when the provider sends it back to the gateway and raises
// "wallet-payment-returned"; the wallet page calls finishPayment on it.
//
//   const payment = usePaymentView({ loadWalletSummary, loadBillingHistory })
//   await payment.openPaymentView(result.url, result.params)
//   <PaymentDialog :payment="payment" />
import { nextTick, ref, type Ref } from 'vue'
import { createWebview, setWebviewPosition, setWebviewSize, webviewClose, webviewHide, webviewShow } from '@/bridge'
import { paymentFormFields, paymentPageUrl } from '@/lib/paymentPayload'

export const PAYMENT_VIEW_LABEL = 'payment'
export const REFIT_DELAY_MS = 80
export const FINISH_DELAY_MS = 520
export const HOST_MISSING = '支付容器初始化失败。'
export const LOAD_FAILED_PREFIX = '支付页面加载失败：'

export interface PaymentLoaders {
  loadWalletSummary: () => Promise<void>
  loadBillingHistory: () => Promise<void>
}

export interface PaymentView {
  paymentOpen: Ref<boolean>
  confirmOpen: Ref<boolean>
  finishing: Ref<boolean>
  paymentError: Ref<string>
  paymentHost: Ref<HTMLElement | null>
  openPaymentView(url: string, params: unknown): Promise<void>
  fitPaymentView(): Promise<void>
  scheduleFit(): void
  closePaymentView(): Promise<void>
  askClosePayment(): Promise<void>
  continuePayment(): Promise<void>
  finishPayment(): Promise<void>
}

/** The view's rectangle in logical pixels: the host's box, each figure rounded halves up. */
export function hostRectangle(host: Element): { x: number; y: number; width: number; height: number } {
  const box = host.getBoundingClientRect()
  return { x: Math.round(box.left), y: Math.round(box.top), width: Math.round(box.width), height: Math.round(box.height) }
}

function errorMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  return typeof failure === 'string' ? failure : String(failure)
}

export function usePaymentView(loaders: PaymentLoaders): PaymentView {
  const paymentOpen = ref(false)
  const confirmOpen = ref(false)
  const finishing = ref(false)
  const paymentError = ref('')
  const paymentHost = ref<HTMLElement | null>(null)

  // The label while the view exists (requested and not yet closed).
  let view: string | null = null
  // Tells the notices of an earlier view from those of the current one.
  let generation = 0
  let refitTimer: ReturnType<typeof setTimeout> | null = null

  function cancelRefit(): void {
    if (refitTimer !== null) {
      clearTimeout(refitTimer)
      refitTimer = null
    }
  }

  async function fitPaymentView(): Promise<void> {
    const host = paymentHost.value
    if (view === null || !host) return
    const rect = hostRectangle(host)
    try {
      // The size follows the position, never the other way round.
      await setWebviewPosition(view, rect.x, rect.y)
      await setWebviewSize(view, rect.width, rect.height)
    } catch {
      // A view that cannot be moved stays where it is.
    }
  }

  function scheduleFit(): void {
    if (!paymentOpen.value) return
    cancelRefit()
    refitTimer = setTimeout(() => {
      refitTimer = null
      void fitPaymentView()
    }, REFIT_DELAY_MS)
  }

  async function closePaymentView(): Promise<void> {
    cancelRefit()
    if (view === null) return
    const label = view
    view = null
    generation += 1
    try {
      await webviewClose(label)
    } catch {
      // Already gone.
    }
  }

  async function openPaymentView(url: string, params: unknown): Promise<void> {
    const address = paymentPageUrl({ url, params: paymentFormFields(params) })
    paymentError.value = ''
    paymentOpen.value = true
    await nextTick()
    await closePaymentView()
    const host = paymentHost.value
    if (!host) {
      paymentError.value = HOST_MISSING
      return
    }
    const rect = hostRectangle(host)
    view = PAYMENT_VIEW_LABEL
    const mine = ++generation
    createWebview(PAYMENT_VIEW_LABEL, { url: address, ...rect, focus: true }).then(
      () => {
        if (mine === generation) void fitPaymentView()
        // Closed while the shell was still creating it (the close found nothing): close it now,
        // unless a newer view has taken the label.
        else if (view === null) webviewClose(PAYMENT_VIEW_LABEL).catch(() => {})
      },
      (failure: unknown) => {
        if (mine === generation) paymentError.value = LOAD_FAILED_PREFIX + errorMessage(failure)
      },
    )
  }

  async function askClosePayment(): Promise<void> {
    // While finishing the view is already gone and the dialog closes by itself.
    if (finishing.value) return
    if (view !== null) {
      try {
        await webviewHide(view)
      } catch {
        // The confirmation is shown all the same.
      }
    }
    confirmOpen.value = true
  }

  async function continuePayment(): Promise<void> {
    confirmOpen.value = false
    if (view !== null) {
      try {
        await webviewShow(view)
      } catch {
        // Fitted all the same.
      }
      await nextTick()
      await fitPaymentView()
    }
  }

  async function finishPayment(): Promise<void> {
    if (finishing.value) return
    confirmOpen.value = false
    finishing.value = true
    await closePaymentView()
    await Promise.allSettled([loaders.loadWalletSummary(), loaders.loadBillingHistory()])
    setTimeout(() => {
      paymentOpen.value = false
      finishing.value = false
      paymentError.value = ''
    }, FINISH_DELAY_MS)
  }

  return {
    paymentOpen,
    confirmOpen,
    finishing,
    paymentError,
    paymentHost,
    openPaymentView,
    fitPaymentView,
    scheduleFit,
    closePaymentView,
    askClosePayment,
    continuePayment,
    finishPayment,
  }
}
