// Placeholder until the environment card lands: the Dashboard's scan step does nothing yet.
export function useEnvironmentCard() {
  return {
    checkEnvironment: async (): Promise<void> => {},
  }
}

export type EnvironmentCardState = ReturnType<typeof useEnvironmentCard>
