// The order history: one page of orders at a time (the administrator's view of all accounts), its
// dialog, and the first load, which waits a moment after the page opens so the figures come first.
import { getCurrentScope, onScopeDispose, ref, type Ref } from 'vue'
import { walletBillingHistory, type PaymentRecord } from '@/bridge/commands'
import { useLoader } from '@/composables/loader'
import { WALLET_LOADER_OPTIONS } from './useWalletLoaders'
import { BILLING_PAGE_SIZE, canGoToOrdersPage } from './walletModel'

const ORDERS_FIRST_LOAD_DELAY_MS = 420

export function useWalletOrders(isAdmin: Ref<boolean>) {
  const orders = ref<PaymentRecord[]>([])
  const ordersTotal = ref(0)
  const ordersPage = ref(1)
  const ordersSource = ref('self')
  const ordersDialogOpen = ref(false)

  const loader = useLoader(
    () => walletBillingHistory(isAdmin.value, ordersPage.value, BILLING_PAGE_SIZE),
    { ...WALLET_LOADER_OPTIONS, fallback: '订单历史读取失败。' },
  )
  const ordersLoading = loader.loading

  async function loadBillingHistory(): Promise<void> {
    if (await loader.load()) {
      const answer = loader.data.value
      if (!answer) return
      orders.value = answer.items
      ordersTotal.value = answer.total
      ordersPage.value = answer.page
      ordersSource.value = answer.source
    } else if (loader.error.value) {
      orders.value = []
      ordersTotal.value = 0
    }
  }

  function openOrdersDialog(): void {
    ordersDialogOpen.value = true
    ordersPage.value = 1
    void loadBillingHistory()
  }

  function closeOrdersDialog(): void {
    if (!ordersLoading.value) ordersDialogOpen.value = false
  }

  function goToOrdersPage(n: number): void {
    if (!canGoToOrdersPage(n, ordersLoading.value, ordersTotal.value)) return
    ordersPage.value = n
    void loadBillingHistory()
  }

  let firstLoadTimer: ReturnType<typeof setTimeout> | null = null

  function scheduleFirstLoad(): void {
    firstLoadTimer = setTimeout(() => {
      firstLoadTimer = null
      void loadBillingHistory()
    }, ORDERS_FIRST_LOAD_DELAY_MS)
  }

  // A page left before the first load asks for nothing.
  if (getCurrentScope()) {
    onScopeDispose(() => {
      if (firstLoadTimer !== null) clearTimeout(firstLoadTimer)
    })
  }

  return {
    orders,
    ordersTotal,
    ordersPage,
    ordersSource,
    ordersDialogOpen,
    ordersLoading,
    ordersError: loader.error,
    loadBillingHistory,
    openOrdersDialog,
    closeOrdersDialog,
    goToOrdersPage,
    scheduleFirstLoad,
  }
}
