// The environment scan and the installations it offers: one scan at a time, the last result kept
// when a scan fails.
import { computed, reactive } from 'vue'
import { environmentStatus, installAiTool, type EnvironmentStatus, type InstallTarget } from '@/bridge/commands'
import { openUrl } from '@/bridge'
import { useLoader } from '@/composables/loader'
import { errorText } from '@/lib/errors'
import { buildEnvironmentRows } from './environmentRows'

export function useEnvironmentScan() {
  const scan = useLoader<EnvironmentStatus | null>(environmentStatus, { fallback: '运行环境检查失败。', initial: null })
  const install = reactive({ error: '', tool: null as InstallTarget | null })
  const rows = computed(() => buildEnvironmentRows(scan.data.value))

  async function checkEnvironment(): Promise<void> {
    await scan.load()
  }

  async function installTool(tool: InstallTarget): Promise<void> {
    if (install.tool !== null) return
    install.error = ''
    install.tool = tool
    try {
      await installAiTool(tool)
      await checkEnvironment()
    } catch (failure) {
      install.error = errorText(failure, '安装失败。')
    } finally {
      install.tool = null
    }
  }

  async function openExternal(url: string): Promise<void> {
    install.error = ''
    try {
      await openUrl(url)
    } catch (failure) {
      install.error = errorText(failure, '打开下载页面失败。')
    }
  }

  return {
    rows,
    status: scan.data,
    isChecking: scan.loading,
    environmentError: scan.error,
    install,
    checkEnvironment,
    installTool,
    openExternal,
  }
}
