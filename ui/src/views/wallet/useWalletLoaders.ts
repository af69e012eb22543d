// The wallet's figures, top-up options and subscription plans, each from a single-flight loader;
// a late answer after leaving the page changes nothing. Nothing is kept between visits.
import { reactive, ref, type Ref } from 'vue'
import {
  walletSubscriptionPlans,
  walletSummary,
  walletTopupInfo,
  type SubscriptionPlan,
  type TopupOption,
} from '@/bridge/commands'
import { useLoader } from '@/composables/loader'
import { walletErrorText } from '@/lib/errors'
import { useAuthSession } from '@/stores/authSession'
import { figuresFromProfile, figuresFromSummary, initialWalletState } from './walletModel'

/** What every wallet loader shares: no request without a session, the wallet's error texts. */
export const WALLET_LOADER_OPTIONS = { initial: null, needsSession: true, describe: walletErrorText } as const

export interface WalletLoaderHooks {
  /** Where a failed summary or top-up load is shown. */
  pageError: Ref<string>
  /** Called with the first top-up option of each answer, so one is chosen while none is. */
  firstOption: (option: TopupOption) => void
}

export function useWalletLoaders({ pageError, firstOption }: WalletLoaderHooks) {
  const session = useAuthSession()
  const walletState = reactive(initialWalletState())
  const subscriptionPlans = ref<SubscriptionPlan[]>([])

  const summaryLoader = useLoader(walletSummary, { ...WALLET_LOADER_OPTIONS, fallback: '钱包数据读取失败。' })
  const topupLoader = useLoader(walletTopupInfo, { ...WALLET_LOADER_OPTIONS, fallback: '充值配置读取失败。' })
  const plansLoader = useLoader(walletSubscriptionPlans, { ...WALLET_LOADER_OPTIONS, fallback: '订阅套餐读取失败。' })

  /** The stored profile's figures, shown until the summary answers. */
  function seedFromSession(): void {
    const user = session.auth.value?.user
    if (user) Object.assign(walletState, figuresFromProfile(user))
  }

  async function loadWalletSummary(): Promise<void> {
    if (session.auth.value === null) return
    if (!summaryLoader.loading.value) pageError.value = ''
    if (await summaryLoader.load()) {
      const answer = summaryLoader.data.value
      if (answer) Object.assign(walletState, figuresFromSummary(answer.summary))
    } else if (summaryLoader.error.value) {
      pageError.value = summaryLoader.error.value
    }
  }

  async function loadTopupInfo(): Promise<void> {
    if (await topupLoader.load()) {
      const info = topupLoader.data.value
      if (!info) return
      walletState.can_redeem = info.can_redeem
      walletState.plans = info.plans
      const [first] = info.plans
      if (first) firstOption(first)
    } else if (topupLoader.error.value) {
      pageError.value = topupLoader.error.value
    }
  }

  // Fails silently: then there are no plan tabs.
  async function loadSubscriptionPlans(): Promise<void> {
    if (await plansLoader.load()) subscriptionPlans.value = plansLoader.data.value?.plans ?? []
    else if (plansLoader.error.value) subscriptionPlans.value = []
  }

  return {
    walletState,
    subscriptionPlans,
    topupLoading: topupLoader.loading,
    seedFromSession,
    loadWalletSummary,
    loadTopupInfo,
    loadSubscriptionPlans,
  }
}
