// Paying from the wallet page: a top-up or a subscription order (one at a time) opened in the
// payment view, and where the focus returns when the payment ends.
import { ref, type Ref } from 'vue'
import {
  walletCreatePayment,
  walletCreateSubscriptionPayment,
  type PaymentResult,
  type SubscriptionPlan,
} from '@/bridge/commands'
import { canTakeFocus } from '@/composables/dialogFocus'
import { walletErrorText } from '@/lib/errors'
import { useAuthSession } from '@/stores/authSession'
import type { PaymentView } from './usePaymentView'
import { PAYMENT_METHOD, SUBSCRIPTION_PROVIDER, readAmount, type AmountField } from './walletModel'

export interface WalletCheckoutParts {
  /** The page's element: a payment started from a control inside it returns there. */
  pageRoot: Ref<HTMLElement | null>
  payment: Pick<PaymentView, 'openPaymentView'>
  amountField: Ref<AmountField>
  amountError: Readonly<Ref<string>>
  subscriptionPlans: Ref<SubscriptionPlan[]>
  notice: Ref<string>
  pageError: Ref<string>
  loadBillingHistory: () => Promise<void>
}

export function useWalletCheckout(parts: WalletCheckoutParts) {
  const { pageRoot, payment, amountField, amountError, subscriptionPlans, notice, pageError, loadBillingHistory } = parts
  const session = useAuthSession()
  const creatingOrder = ref(false)
  const planBeingOrdered = ref<number | null>(null)

  // Where the focus goes when a payment ends: the control it started from (disabled while the
  // order was made, so the payment dialog saw no opener), or the checkout's pay button, or its field.
  let paymentStartedFrom: HTMLElement | null = null

  function notePaymentStart(fallback: () => HTMLElement | null | undefined = () => null): void {
    const active = document.activeElement
    paymentStartedFrom = active instanceof HTMLElement && pageRoot.value?.contains(active) ? active : (fallback() ?? null)
  }

  function paymentReturnFocus(): HTMLElement | null {
    const root = pageRoot.value
    const candidates = [
      paymentStartedFrom,
      root?.querySelector<HTMLElement>('.wallet-payment-option'),
      root?.querySelector<HTMLElement>('.wallet-checkout-panel input'),
    ]
    return candidates.find(canTakeFocus) ?? null
  }

  // Makes the order (for the plan `planId`, if one), shows its payment, and reloads the orders once
  // the payment view is up.
  async function checkout(
    makeOrder: () => Promise<PaymentResult>,
    failureText: string,
    planId: number | null = null,
  ): Promise<void> {
    creatingOrder.value = true
    planBeingOrdered.value = planId
    try {
      const order = await makeOrder()
      await payment.openPaymentView(order.url, order.params)
      notice.value = ''
      await loadBillingHistory()
    } catch (failure) {
      pageError.value = walletErrorText(failure, failureText)
    } finally {
      creatingOrder.value = false
      planBeingOrdered.value = null
    }
  }

  async function payTopup(): Promise<void> {
    if (session.auth.value === null || creatingOrder.value) return
    pageError.value = ''
    notice.value = ''
    if (amountError.value) return
    notePaymentStart()
    await checkout(() => walletCreatePayment(readAmount(amountField.value), PAYMENT_METHOD), '微信支付订单创建失败。')
  }

  async function paySubscription(plan: SubscriptionPlan): Promise<void> {
    if (session.auth.value === null || creatingOrder.value) return
    pageError.value = ''
    notice.value = ''
    const index = subscriptionPlans.value.indexOf(plan)
    notePaymentStart(() => pageRoot.value?.querySelectorAll<HTMLElement>('.wallet-subscription-card__action')[index])
    await checkout(
      () => walletCreateSubscriptionPayment(plan.id, SUBSCRIPTION_PROVIDER, PAYMENT_METHOD),
      '订阅订单创建失败。',
      plan.id,
    )
  }

  return { creatingOrder, planBeingOrdered, payTopup, paySubscription, paymentReturnFocus }
}
