// Placeholder of the payment view until its own work lands: same shape, no child web view.
import { ref } from 'vue'

export interface PaymentLoaders {
  loadWalletSummary: () => Promise<void>
  loadBillingHistory: () => Promise<void>
}

export function usePaymentView({ loadWalletSummary, loadBillingHistory }: PaymentLoaders) {
  const paymentOpen = ref(false)
  const confirmOpen = ref(false)
  const finishing = ref(false)
  const paymentError = ref('')
  const paymentHost = ref<HTMLElement | null>(null)

  async function openPaymentView(_url: string, _params: unknown): Promise<void> {
    paymentError.value = ''
    paymentOpen.value = true
  }

  function fitPaymentView(): void {}

  function scheduleFit(): void {}

  async function closePaymentView(): Promise<void> {}

  function askClosePayment(): void {
    confirmOpen.value = true
  }

  function continuePayment(): void {
    confirmOpen.value = false
  }

  async function finishPayment(): Promise<void> {
    finishing.value = true
    await closePaymentView()
    await Promise.all([loadWalletSummary(), loadBillingHistory()])
    paymentOpen.value = false
    confirmOpen.value = false
    finishing.value = false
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

export type PaymentView = ReturnType<typeof usePaymentView>
