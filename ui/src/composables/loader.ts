// An asynchronous loader: one request at a time, its error text, and its last good result.
//   const usage = useLoader(recentUsageSummary, { fallback: '近 24 小时消耗读取失败。', initial: null, needsSession: true })
//   // usage.data: ShallowRef<UsageSummary | null>
//   await usage.load()   // usage.data / usage.error / usage.loading
// Calling load() while a request runs joins that request. A request that settles after reset()
// or after the owning component unmounted changes nothing (the identity counter below).
import { getCurrentScope, onScopeDispose, ref, shallowRef, type Ref, type ShallowRef } from 'vue'
import { errorText } from '@/lib/errors'
import { useAuthSession } from '@/stores/authSession'

export interface LoaderOptions<T> {
  /** The text shown when the failure carries none of its own. */
  fallback: string
  /** The value before the first success and after reset() (often null). */
  initial: T
  /** Do nothing while nobody is signed in. */
  needsSession?: boolean
  /** Keep the error text of an earlier run while a new one runs. */
  keepErrorOnStart?: boolean
  /** Turns a failure into its text; errorText unless told otherwise. */
  describe?: (failure: unknown, fallback: string) => string
}

export interface Loader<T> {
  data: ShallowRef<T>
  error: Ref<string>
  loading: Ref<boolean>
  /** Resolves true when this run's result was stored, false on failure, skip or staleness. */
  load(): Promise<boolean>
  /** Back to the initial value; a running request is forgotten. */
  reset(): void
}

export function useLoader<T>(fetch: () => Promise<T>, options: LoaderOptions<T>): Loader<T>
export function useLoader<T>(fetch: () => Promise<T>, options: LoaderOptions<T | null>): Loader<T | null>
export function useLoader<T>(fetch: () => Promise<T>, options: LoaderOptions<T>): Loader<T> {
  const describe = options.describe ?? errorText
  const data = shallowRef(options.initial) as ShallowRef<T>
  const error = ref('')
  const loading = ref(false)
  let epoch = 0
  let running: Promise<boolean> | null = null

  function load(): Promise<boolean> {
    if (running) return running
    if (options.needsSession && !useAuthSession().auth.value) return Promise.resolve(false)
    const mine = epoch
    const current = () => epoch === mine
    if (!options.keepErrorOnStart) error.value = ''
    loading.value = true
    const slot: { run: Promise<boolean> | null } = { run: null }
    const run = (async (): Promise<boolean> => {
      try {
        const value = await fetch()
        if (!current()) return false
        data.value = value
        return true
      } catch (failure) {
        if (current()) error.value = describe(failure, options.fallback)
        return false
      } finally {
        if (current()) loading.value = false
        if (running === slot.run) running = null
      }
    })()
    slot.run = run
    running = run
    return run
  }

  function reset(): void {
    epoch += 1
    running = null
    data.value = options.initial
    error.value = ''
    loading.value = false
  }

  if (getCurrentScope()) onScopeDispose(() => {
    epoch += 1
    running = null
  })

  return { data, error, loading, load, reset }
}
