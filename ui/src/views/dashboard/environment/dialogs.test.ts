import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import ApiKeyDialog from './ApiKeyDialog.vue'
import ConfigViewDialog from './ConfigViewDialog.vue'

const mounted: VueWrapper[] = []
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
})

// The document lays nothing out: give the key list a viewport of 600 px and each row its 56 px,
// so that about nine rows are in view.
const heights: { mockRestore(): void }[] = []
beforeAll(() => {
  heights.push(vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('virtual-list') ? 600 : 0
  }))
  heights.push(vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('virtual-list__row') ? 56 : 0
  }))
})
afterAll(() => heights.forEach((h) => h.mockRestore()))

const token = (id: string, name: string, group: string | null = 'vip') => ({
  id, name, key: '', key_masked: '按需读取', group, cross_group_retry: null, status: null, quota: null, used: null,
})

async function keyDialog(props: Record<string, unknown> = {}) {
  const wrapper = mount(ApiKeyDialog, {
    props: {
      isOpen: true, targetName: 'Codex CLI', tokens: [token('1', 'alpha'), token('2', 'beta', null)], groups: [],
      isLoadingTokens: false, isLoadingGroups: false, isCreatingToken: false, isBusy: false,
      updatingTokenGroupId: null, updatingTokenNameId: null, pendingDeleteTokenId: null, deletingTokenId: null,
      configError: '', configMessage: '', ...props,
    },
    attachTo: document.body,
  })
  mounted.push(wrapper)
  await nextTick() // the list measures its viewport once mounted, then renders its rows
  return wrapper
}

const CONFIG = { path: '/h/.codex/config.toml', content: 'a = 1\n' }
const entry = (id: string, extra = {}) => ({ id, label: '主配置', path: `/b/${id}`, original_path: '', created_at: 0, size: 1024, ...extra })

function configDialog(props: Record<string, unknown> = {}) {
  const wrapper = mount(ConfigViewDialog, {
    props: {
      isOpen: true, targetName: 'Codex CLI', configFileView: CONFIG, configDraft: CONFIG.content, isDirty: false,
      backups: [entry('codex-2.bak'), entry('codex-auth-1.bak', { label: '认证文件', size: 1023 })],
      error: '', message: '', isLoading: false, isLoadingBackups: false, isSaving: false, isCreatingBackup: false,
      restoringBackupId: null, deletingBackupId: null, pendingDeleteBackupId: null, confirmDiscard: false, ...props,
    },
    attachTo: document.body,
  })
  mounted.push(wrapper)
  return wrapper
}

describe('API key dialog', () => {
  it('renames through its own editor: Enter sends the trimmed new name, Escape and unchanged names send nothing', async () => {
    const w = await keyDialog()
    const edit = async (at: number) => {
      await w.findAll('button[aria-label="修改密钥名称"]')[at].trigger('click')
      return w.get('input[aria-label="密钥名称"]')
    }
    let input = await edit(0)
    await input.setValue('  gamma  ')
    await input.trigger('keydown', { key: 'Enter' })
    input = await edit(0)
    await input.setValue('alpha')
    await input.trigger('keydown', { key: 'Enter' })
    input = await edit(1)
    await input.setValue('   ')
    await w.get('button[aria-label="保存密钥名称"]').trigger('click')
    input = await edit(1)
    await input.setValue('delta')
    await input.trigger('keydown', { key: 'Escape' })
    expect(w.find('input[aria-label="密钥名称"]').exists()).toBe(false)
    expect(w.emitted('rename')?.map(([t, name]) => [(t as { id: string }).id, name])).toEqual([['1', 'gamma']])
  })

  it('marks the armed key and names its delete button by state', async () => {
    const w = await keyDialog({ pendingDeleteTokenId: '2' })
    const rows = w.findAll('.token-option')
    expect(rows.map((r) => r.classes('token-option--pending-delete'))).toEqual([false, true])
    const labels = () => w.findAll('.token-delete-button').map((b) => [b.attributes('aria-label'), b.classes('token-delete-button--confirm')])
    expect(labels()).toEqual([['删除', false], ['确认删除', true]])
    await w.setProps({ deletingTokenId: '2', isBusy: true })
    expect(labels()).toEqual([['删除', false], ['删除中', true]])
    expect(w.findAll('.token-select-button--disabled')).toHaveLength(2)
    expect(w.get('.token-create-button').attributes('disabled')).toBeDefined()
  })

  // Rendering every row with every group (the fault this guards against) takes minutes here.
  it('renders the rows in view and one group list, whatever the numbers of keys and groups', { timeout: 15000 }, async () => {
    const tokens = Array.from({ length: 500 }, (_, i) => token(String(i + 1), `key-${i + 1}`, `g${i % 50}`))
    const groups = Array.from({ length: 50 }, (_, i) => ({ id: `g${i}`, name: `组 ${i}`, description: null, ratio: '1' }))
    const w = await keyDialog({ tokens, groups })
    const rows = w.findAll('.token-option')
    expect(rows.length).toBeGreaterThan(0)
    expect(rows.length).toBeLessThan(30)
    // At rest each selector holds its chosen entry only, with the whole text as its tooltip.
    expect(w.findAll('option')).toHaveLength(rows.length)
    const first = w.get('select')
    expect(first.element.value).toBe('g0')
    expect(first.attributes('title')).toBe('g0 · 组 0 · 1')
    expect(w.get('.token-group-select__text').text()).toBe('g0 · 组 0 · 1')

    // The selector in use lists every group; leaving it folds it again.
    await first.trigger('focus')
    expect(first.findAll('option')).toHaveLength(51)
    expect(first.element.value).toBe('g0')
    expect(w.findAll('option')).toHaveLength(rows.length - 1 + 51)
    first.element.value = 'g7'
    await first.trigger('change')
    expect(w.emitted('updateGroup')?.map(([t, g]) => [(t as { id: string }).id, g])).toEqual([['1', 'g7']])
    await first.trigger('blur')
    expect(w.findAll('option')).toHaveLength(rows.length)
    await w.findAll('select')[1].trigger('mousedown')
    expect(w.findAll('select')[1].findAll('option')).toHaveLength(51)
  })

  it('warns while a key is armed, in lines that keep their height from the first click on', async () => {
    // The page lays nothing out: the lines' observer reports them 52.5 px high (two lines).
    const observers: [ResizeObserverCallback, Element][] = []
    vi.stubGlobal('ResizeObserver', class {
      constructor(private callback: ResizeObserverCallback) {}
      observe(el: Element) { observers.push([this.callback, el]) }
      unobserve() {}
      disconnect() {}
    })
    const w = await keyDialog({ configError: '复制 API 密钥失败。', configMessage: 'API 密钥已新建，已默认选择「vip」。' })
    vi.unstubAllGlobals()
    const status = w.get('.token-dialog-status')
    for (const [callback, el] of observers.filter(([, el]) => el === status.element)) {
      callback([{ target: el, borderBoxSize: [{ blockSize: 52.5, inlineSize: 700 }] } as unknown as ResizeObserverEntry], {} as ResizeObserver)
    }
    // The first click clears both lines and arms the key.
    await w.setProps({ pendingDeleteTokenId: '2', configError: '', configMessage: '' })
    const warning = w.get('.token-dialog-status .inline-warning')
    expect(warning.text()).toBe('再次点击确认删除「beta」。')
    expect(warning.attributes('role')).toBe('alert')
    expect(w.find('.inline-success').exists()).toBe(false)
    expect((status.element as HTMLElement).style.minHeight).toBe('52.5px')
    // Moving the mark keeps the height; the deletion lets go of it.
    await w.setProps({ pendingDeleteTokenId: '1' })
    expect(w.get('.inline-warning').text()).toBe('再次点击确认删除「alpha」。')
    expect((status.element as HTMLElement).style.minHeight).toBe('52.5px')
    await w.setProps({ pendingDeleteTokenId: null, tokens: [token('2', 'beta', null)], configMessage: 'API 密钥已删除。' })
    expect(w.find('.inline-warning').exists()).toBe(false)
    expect((status.element as HTMLElement).style.minHeight).toBe('')
  })

  it('shows the loading, empty and default-group texts', async () => {
    const w = await keyDialog({ isLoadingTokens: true })
    expect(w.get('.token-empty').text()).toBe('正在读取 API 密钥...')
    await w.setProps({ isLoadingTokens: false, tokens: [] })
    expect(w.get('.token-empty').text()).toBe('暂无可用 API 密钥。')
    await w.setProps({ tokens: [token('2', 'beta', 'default')], isLoadingGroups: true })
    expect(w.get('select').element.value).toBe('')
    expect(w.get('select option').text()).toBe('读取中...')
    expect(w.get('select').attributes('disabled')).toBeDefined()
  })
})

describe('configuration file dialog', () => {
  it('offers saving only for a changed text, and shows each entry with its time and size', async () => {
    const w = configDialog()
    const save = () => w.findAll('.modal-actions button').find((b) => b.text().startsWith('保存'))!
    expect(save().attributes('disabled')).toBeDefined()
    await w.get('textarea').setValue('a = 2\n')
    expect(w.emitted('update:configDraft')).toEqual([['a = 2\n']])
    await w.setProps({ configDraft: 'a = 2\n', isDirty: true })
    expect(save().attributes('disabled')).toBeUndefined()
    await w.setProps({ restoringBackupId: 'codex-2.bak' })
    expect(save().attributes('disabled')).toBeDefined()
    expect(w.findAll('.config-backup-item small').map((s) => s.text())).toEqual(['未知时间 · 1.0 KB', '未知时间 · 1023 B'])
    expect(w.get('.config-backup-panel__head span').text()).toBe('2 个')
  })

  it.each<[string, Record<string, unknown>, [string, string | undefined, boolean][]]>([
    ['at rest', {}, [['', '删除备份', false], ['', '删除备份', false]]],
    ['armed', { pendingDeleteBackupId: 'codex-auth-1.bak' }, [['', '删除备份', false], ['确认', '确认删除备份', true]]],
    ['deleting the armed one', { pendingDeleteBackupId: 'codex-auth-1.bak', deletingBackupId: 'codex-auth-1.bak' },
      [['', '删除备份', false], ['删', '确认删除备份', true]]],
  ])('delete buttons %s', (_case, props, expected) => {
    const w = configDialog(props)
    expect(w.findAll('.config-backup-delete').map((b) => [b.text(), b.attributes('aria-label'), b.classes('config-backup-delete--confirm')]))
      .toEqual(expected)
  })

  it('asks before dropping unsaved edits: discard or keep editing', async () => {
    const w = configDialog({ isDirty: true })
    const question = () => document.querySelector<HTMLElement>('[role="dialog"][aria-labelledby] h2:not(#config-view-title)')
    expect(question()).toBeNull()
    await w.setProps({ confirmDiscard: true })
    expect(question()?.textContent).toBe('放弃未保存的修改？')
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('.modal-actions--end button')]
    expect(buttons.map((b) => b.textContent?.trim())).toEqual(['继续编辑', '放弃修改'])
    buttons[0].click()
    buttons[1].click()
    expect(w.emitted('keepEditing')).toHaveLength(1)
    expect(w.emitted('discard')).toHaveLength(1)
  })

  it('without a file shows no editor and no save button, and disables the backup', () => {
    const w = configDialog({ configFileView: null, backups: [], error: '还没有配置文件，请先点击「一键配置」生成。' })
    expect(w.find('textarea').exists()).toBe(false)
    expect(w.findAll('.modal-actions button').map((b) => b.text())).toEqual(['备份当前', ''])
    expect(w.get('.modal-actions button').attributes('disabled')).toBeDefined()
    expect(w.get('.config-backup-empty').text()).toBe('暂无备份')
    expect(w.get('.inline-error').text()).toBe('还没有配置文件，请先点击「一键配置」生成。')
  })
})
