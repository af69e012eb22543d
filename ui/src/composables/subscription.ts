// Subscriptions that end with the component (or effect scope) that made them. A subscription's
// end handle may arrive after the component is gone; it is then called at once, so no listener
// outlives its view.
import { getCurrentScope, onScopeDispose } from 'vue'
import { listen, type EventMessage } from '@/bridge'

export interface Subscription {
  /** Ends the subscription now, or as soon as its handle arrives. */
  stop(): void
  /** Settles when the subscription is in place (or has failed, or was stopped first). */
  ready: Promise<void>
}

/**
 * Starts `subscribe` and ends what it returns on stop() or when the current scope is disposed.
 * `onError` receives a failure to subscribe; without it the failure is dropped quietly, which
 * suits events that only refresh what the view shows anyway.
 */
export function useSubscription(
  subscribe: () => Promise<() => void>,
  onError?: (failure: unknown) => void,
): Subscription {
  let stopped = false
  let end: (() => void) | null = null

  const ready = subscribe().then(
    (unsubscribe) => {
      if (stopped) unsubscribe()
      else end = unsubscribe
    },
    (failure) => {
      if (!stopped) onError?.(failure)
    },
  )

  function stop(): void {
    if (stopped) return
    stopped = true
    const handle = end
    end = null
    handle?.()
  }

  if (getCurrentScope()) onScopeDispose(stop)
  return { stop, ready }
}

/** Listens to a native event for as long as the current component lives. */
export function useEventListener<T>(
  event: string,
  handler: (payload: T, message: EventMessage<T>) => void,
  onError?: (failure: unknown) => void,
): Subscription {
  let active = true
  const subscription = useSubscription(
    () => listen<T>(event, (message) => {
      // A message already on its way when the subscription ended is not delivered.
      if (active) handler(message.payload, message)
    }),
    onError,
  )
  if (getCurrentScope()) onScopeDispose(() => {
    active = false
  })
  return {
    ready: subscription.ready,
    stop() {
      active = false
      subscription.stop()
    },
  }
}
