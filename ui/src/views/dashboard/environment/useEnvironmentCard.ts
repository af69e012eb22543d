// Placeholder until the environment card lands: the Dashboard's scan step does nothing yet.
import { ref } from 'vue'

export function useEnvironmentCard() {
  return {
    isChecking: ref(false),
    checkEnvironment: async (): Promise<void> => {},
  }
}

export type EnvironmentCardState = ReturnType<typeof useEnvironmentCard>
