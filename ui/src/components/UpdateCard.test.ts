import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

const updater = vi.hoisted(() => ({ checkForUpdate: vi.fn() }))
vi.mock('@/bridge/updater', () => updater)

import UpdateCard from './UpdateCard.vue'

type Event = { event: string; data?: Record<string, number> }

// An update whose download replays the given events and then fails or hangs as told.
function fakeUpdate(events: Event[], outcome: 'fail' | 'hang') {
  let seen: string[] = []
  const update = {
    version: '0.2.0',
    seen: () => seen,
    downloadAndInstall: vi.fn(async (onEvent: (event: Event) => void) => {
      seen = []
      for (const event of events) {
        onEvent(event)
        await Promise.resolve()
        seen.push(document.querySelector('.console-update-card__message')?.textContent?.trim() ?? '')
      }
      if (outcome === 'fail') throw new Error('签名校验失败')
      await new Promise(() => {})
    }),
  }
  return update
}

beforeEach(() => {
  updater.checkForUpdate.mockReset()
  document.body.innerHTML = ''
})

describe('update card', () => {
  it.each([
    ['', '当前已是最新版本 v0.1.0'],
    ['0.1.3', '当前已是最新版本 v0.1.3'],
  ])('a check that finds nothing with version %j says %s', async (version, message) => {
    updater.checkForUpdate.mockResolvedValue(null)
    const card = mount(UpdateCard, { props: { version } })
    await card.get('button').trigger('click')
    await flushPromises()
    expect(card.get('.console-update-card__message').text()).toBe(message)
    expect(card.get('button').attributes('title')).toBe('检查更新')
  })

  it('a failed check shows its message in the error style and frees the button', async () => {
    updater.checkForUpdate.mockRejectedValue('')
    const card = mount(UpdateCard, { props: { version: '0.1.0' } })
    await card.get('button').trigger('click')
    await flushPromises()
    const message = card.get('.console-update-card__message')
    expect(message.text()).toBe('检查更新失败。')
    expect(message.classes()).toContain('console-update-card__message--error')
    expect(card.get('button').attributes('disabled')).toBeUndefined()
  })

  it('with a total size the percentage starts at 1 and stays below 100 until Finished', async () => {
    const update = fakeUpdate(
      [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 5 } },
        { event: 'Progress', data: { chunkLength: 370 } },
        { event: 'Progress', data: { chunkLength: 624 } },
        { event: 'Finished' },
      ],
      'hang',
    )
    updater.checkForUpdate.mockResolvedValue(update)
    const card = mount(UpdateCard, { props: { version: '0.1.0' }, attachTo: document.body })
    await card.get('button').trigger('click')
    await flushPromises()
    expect(card.get('button').attributes('title')).toBe('安装 v0.2.0')
    expect(card.get('.console-update-card__message').text()).toBe('发现新版本 v0.2.0')
    await card.get('button').trigger('click')
    await flushPromises()
    expect(update.seen()).toEqual([
      '正在下载更新 · 1%',
      '正在下载更新 · 1%',
      '正在下载更新 · 38%',
      '正在下载更新 · 99%',
      '正在下载更新 · 100%',
    ])
    expect(card.get('button').attributes('title')).toBe('正在安装更新')
  })

  it('without a total no percentage shows; a failure keeps the update for another try', async () => {
    const update = fakeUpdate([{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 50 } }], 'fail')
    updater.checkForUpdate.mockResolvedValue(update)
    const card = mount(UpdateCard, { props: { version: '0.1.0' }, attachTo: document.body })
    await card.get('button').trigger('click')
    await flushPromises()
    await card.get('button').trigger('click')
    await flushPromises()
    expect(update.seen()).toEqual(['正在下载更新', '正在下载更新'])
    expect(card.get('.console-update-card__message').text()).toBe('签名校验失败')
    expect(card.get('button').attributes('title')).toBe('安装 v0.2.0')
    await card.get('button').trigger('click')
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(2)
  })
})
