// The overview's state: the usage and performance loaders and the balance-window switch.
import { ref } from 'vue'
import { performanceHealthSummary, recentUsageSummary, toggleBalanceHud, type PerfHealthSummary, type UsageSummary } from '@/bridge/commands'
import { useLoader } from '@/composables/loader'
import { errorText } from '@/lib/errors'
import { readStorage, writeStorage } from '@/lib/storage'

export const BALANCE_HUD_KEY = 'monitor.balanceHud.enabled'

export function useOverview() {
  const usage = useLoader<UsageSummary | null>(recentUsageSummary, {
    fallback: '近 24 小时消耗读取失败。',
    initial: null,
    needsSession: true,
  })
  const performance = useLoader<PerfHealthSummary | null>(performanceHealthSummary, {
    fallback: '性能健康数据读取失败。',
    initial: null,
    needsSession: true,
  })
  const balanceHudEnabled = ref(readStorage(BALANCE_HUD_KEY) === 'true')

  function storeSwitch(on: boolean): void {
    balanceHudEnabled.value = on
    writeStorage(BALANCE_HUD_KEY, on ? 'true' : 'false')
  }

  async function toggleBalanceWindow(): Promise<void> {
    try {
      storeSwitch((await toggleBalanceHud(!balanceHudEnabled.value)) === true)
    } catch (failure) {
      usage.error.value = errorText(failure, '余额浮窗切换失败。')
    }
  }

  // A switch left on in an earlier run brings the window back; if it cannot come back, the
  // switch quietly goes off.
  function reopenBalanceWindow(): void {
    if (!balanceHudEnabled.value) return
    toggleBalanceHud(true).catch(() => storeSwitch(false))
  }

  // The window was switched off elsewhere (its own close button, or another copy of the page).
  function balanceWindowClosed(): void {
    storeSwitch(false)
  }

  return {
    usage,
    performance,
    balanceHudEnabled,
    loadUsageSummary: () => usage.load(),
    loadPerformanceHealth: () => performance.load(),
    toggleBalanceWindow,
    reopenBalanceWindow,
    balanceWindowClosed,
  }
}

export type OverviewState = ReturnType<typeof useOverview>
