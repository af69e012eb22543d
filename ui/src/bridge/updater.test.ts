import { beforeEach, describe, expect, it, vi } from 'vitest'

// The shell's bridge, replaced: channels remember their callback so the test can play the
// native side's progress messages.
const bridge = vi.hoisted(() => {
  const channels: Array<{ onMessage: (m: unknown) => void; closed: boolean }> = []
  class Channel<T> {
    readonly id: number
    closed = false
    constructor(readonly onMessage: (m: T) => void) {
      this.id = channels.length + 1
      channels.push(this as unknown as { onMessage: (m: unknown) => void; closed: boolean })
    }
    close(): void {
      this.closed = true
    }
  }
  return { invoke: vi.fn(), Channel, channels }
})
vi.mock('./index', () => ({ invoke: bridge.invoke, Channel: bridge.Channel }))

import { checkForUpdate, type UpdateEvent } from './updater'

const record = { id: 7, version: '0.2.0', current_version: '0.1.0', notes: '修复', date: null }

beforeEach(() => {
  bridge.invoke.mockReset()
  bridge.channels.length = 0
})

describe('updater bridge', () => {
  it('check answers null when the feed offers nothing', async () => {
    bridge.invoke.mockResolvedValue(null)
    expect(await checkForUpdate()).toBeNull()
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:updater|check', {})
  })

  it('check rejects with the native text', async () => {
    bridge.invoke.mockRejectedValue('检查更新失败：更新服务返回 HTTP 500。')
    await expect(checkForUpdate()).rejects.toBe('检查更新失败：更新服务返回 HTTP 500。')
  })

  it('an update carries its record and installs through its own id with a progress channel', async () => {
    bridge.invoke.mockResolvedValueOnce(record)
    const update = await checkForUpdate()
    expect(update).toMatchObject({ version: '0.2.0', currentVersion: '0.1.0', notes: '修复', date: undefined })

    const seen: UpdateEvent[] = []
    bridge.invoke.mockImplementationOnce(async (_cmd: string, args: { onEvent: { onMessage: (m: unknown) => void } }) => {
      args.onEvent.onMessage({ event: 'Started', data: { contentLength: 10 } })
      args.onEvent.onMessage({ event: 'Progress', data: { chunkLength: 10 } })
      args.onEvent.onMessage({ event: 'Finished' })
      throw '更新包签名校验失败：安装包与签名不符。'
    })
    await expect(update!.downloadAndInstall((e) => seen.push(e))).rejects.toBe('更新包签名校验失败：安装包与签名不符。')
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:updater|download_and_install', {
      id: 7,
      onEvent: bridge.channels[0],
    })
    expect(seen.map((e) => e.event)).toEqual(['Started', 'Progress', 'Finished'])
    expect(bridge.channels[0].closed).toBe(true)

    bridge.invoke.mockResolvedValue(null)
    await update!.download()
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:updater|download', { id: 7, onEvent: bridge.channels[1] })
    await update!.install()
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:updater|install', { id: 7 })
  })
})
