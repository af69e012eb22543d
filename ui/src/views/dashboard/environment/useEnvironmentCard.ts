// State and actions of the environment card and of its two dialogs (API keys, configuration
// file). The dashboard creates one per mount, runs checkEnvironment() in its mount and refresh,
// and hands the object to <EnvironmentCard :card="...">.
//   const environment = useEnvironmentCard()
//   await environment.checkEnvironment()
import { useApiKeyDialog } from './useApiKeyDialog'
import { useConfigFileDialog } from './useConfigFileDialog'
import { useEnvironmentScan } from './useEnvironmentScan'

export { MISSING_CONFIG_TEXT } from './useConfigFileDialog'

export function useEnvironmentCard() {
  const scan = useEnvironmentScan()
  return {
    // environment card
    ...scan,
    // API key dialog
    ...useApiKeyDialog(scan.checkEnvironment),
    // configuration file dialog
    ...useConfigFileDialog(scan.checkEnvironment),
  }
}

export type EnvironmentCardState = ReturnType<typeof useEnvironmentCard>
