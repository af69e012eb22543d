import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, effectScope, h } from 'vue'
import { mount } from '@vue/test-utils'
import { useLoader } from './loader'
import { useAuthSession } from '@/stores/authSession'

// A request the test settles by hand.
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (failure: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function pendingFetch<T>() {
  const calls: ReturnType<typeof deferred<T>>[] = []
  const fetch = () => {
    const d = deferred<T>()
    calls.push(d)
    return d.promise
  }
  return { fetch, calls }
}

afterEach(() => {
  useAuthSession().auth.value = null
})

describe('useLoader', () => {
  it('joins a running request instead of sending a second one', async () => {
    const { fetch, calls } = pendingFetch<number>()
    const loader = useLoader(fetch, { fallback: 'f', initial: 0 })
    const first = loader.load()
    const second = loader.load()
    expect(second).toBe(first)
    expect(calls).toHaveLength(1)
    expect(loader.loading.value).toBe(true)
    calls[0].resolve(5)
    await expect(first).resolves.toBe(true)
    expect(loader.data.value).toBe(5)
    expect(loader.loading.value).toBe(false)
    // Once settled, the next call sends a new request.
    void loader.load()
    expect(calls).toHaveLength(2)
  })

  it('clears its error at start, keeps the last good data on failure, shows the failure text', async () => {
    const { fetch, calls } = pendingFetch<string>()
    const loader = useLoader(fetch, { fallback: '读取失败。', initial: '' })
    const ok = loader.load()
    calls[0].resolve('good')
    await ok
    const failing = loader.load()
    calls[1].reject('HTTP 500')
    await expect(failing).resolves.toBe(false)
    expect(loader.data.value).toBe('good')
    expect(loader.error.value).toBe('HTTP 500')
    const silent = loader.load()
    expect(loader.error.value).toBe('')
    calls[2].reject(new Error(''))
    await silent
    expect(loader.error.value).toBe('读取失败。')
    expect(loader.data.value).toBe('good')
  })

  it('can keep the earlier error while a new run goes', async () => {
    const { fetch, calls } = pendingFetch<number>()
    const loader = useLoader(fetch, { fallback: 'f', initial: 0, keepErrorOnStart: true })
    const a = loader.load()
    calls[0].reject('x')
    await a
    void loader.load()
    expect(loader.error.value).toBe('x')
  })

  it('drops a result that settles after reset, and a new load after reset starts afresh', async () => {
    const { fetch, calls } = pendingFetch<number>()
    const loader = useLoader(fetch, { fallback: 'f', initial: -1 })
    const stale = loader.load()
    loader.reset()
    expect(loader.loading.value).toBe(false)
    const fresh = loader.load()
    expect(fresh).not.toBe(stale)
    expect(calls).toHaveLength(2)
    calls[0].resolve(1)
    await expect(stale).resolves.toBe(false)
    expect(loader.data.value).toBe(-1)
    expect(loader.loading.value).toBe(true)
    calls[1].resolve(2)
    await fresh
    expect(loader.data.value).toBe(2)
  })

  it('drops a failure that settles after reset', async () => {
    const { fetch, calls } = pendingFetch<number>()
    const loader = useLoader(fetch, { fallback: 'f', initial: 0 })
    const stale = loader.load()
    loader.reset()
    calls[0].reject('late')
    await stale
    expect(loader.error.value).toBe('')
  })

  it('changes nothing when the request settles after its scope ended', async () => {
    const { fetch, calls } = pendingFetch<number>()
    const scope = effectScope()
    const loader = scope.run(() => useLoader(fetch, { fallback: 'f', initial: 0 }))!
    const run = loader.load()
    scope.stop()
    calls[0].resolve(9)
    await run
    expect(loader.data.value).toBe(0)
  })

  it('ends with the component that owns it', async () => {
    const { fetch, calls } = pendingFetch<number>()
    let loader!: ReturnType<typeof useLoader<number>>
    const View = defineComponent({
      setup() {
        loader = useLoader(fetch, { fallback: 'f', initial: 0 })
        void loader.load()
        return () => h('div')
      },
    })
    const wrapper = mount(View)
    wrapper.unmount()
    calls[0].reject('gone')
    await Promise.resolve()
    await Promise.resolve()
    expect(loader.error.value).toBe('')
    expect(loader.data.value).toBe(0)
  })

  it('does nothing without a session when it needs one', async () => {
    const { fetch, calls } = pendingFetch<number>()
    const loader = useLoader(fetch, { fallback: 'f', initial: 0, needsSession: true })
    await expect(loader.load()).resolves.toBe(false)
    expect(calls).toHaveLength(0)
    expect(loader.loading.value).toBe(false)
    useAuthSession().auth.value = { apiBaseUrl: 'a', token: 't', userId: 1, user: {} as never }
    void loader.load()
    expect(calls).toHaveLength(1)
  })
})

describe('useLoader types', () => {
  it('widens the data to the initial null', async () => {
    const loader = useLoader(async () => ({ total: 1 }), { fallback: 'f', initial: null })
    const total: number | undefined = loader.data.value?.total
    expect(total).toBeUndefined()
    await loader.load()
    expect(loader.data.value).toEqual({ total: 1 })
  })
})
