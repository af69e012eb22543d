import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import ApiKeyDialog from './ApiKeyDialog.vue'
import ConfigViewDialog from './ConfigViewDialog.vue'

const mounted: VueWrapper[] = []
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
})

const token = (id: string, name: string, group: string | null = 'vip') => ({
  id, name, key: '', key_masked: '按需读取', group, cross_group_retry: null, status: null, quota: null, used: null,
})

function keyDialog(props: Record<string, unknown> = {}) {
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
      restoringBackupId: null, deletingBackupId: null, pendingDeleteBackupId: null, ...props,
    },
    attachTo: document.body,
  })
  mounted.push(wrapper)
  return wrapper
}

describe('API key dialog', () => {
  it('renames through its own editor: Enter sends the trimmed new name, Escape and unchanged names send nothing', async () => {
    const w = keyDialog()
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
    const w = keyDialog({ pendingDeleteTokenId: '2' })
    const rows = w.findAll('.token-option')
    expect(rows.map((r) => r.classes('token-option--pending-delete'))).toEqual([false, true])
    const labels = () => w.findAll('.token-delete-button').map((b) => [b.attributes('aria-label'), b.classes('token-delete-button--confirm')])
    expect(labels()).toEqual([['删除', false], ['确认删除', true]])
    await w.setProps({ deletingTokenId: '2', isBusy: true })
    expect(labels()).toEqual([['删除', false], ['删除中', true]])
    expect(w.findAll('.token-select-button--disabled')).toHaveLength(2)
    expect(w.get('.token-create-button').attributes('disabled')).toBeDefined()
  })

  it('shows the loading, empty and default-group texts', async () => {
    const w = keyDialog({ isLoadingTokens: true })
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

  it('without a file shows no editor and no save button, and disables the backup', () => {
    const w = configDialog({ configFileView: null, backups: [], error: '还没有配置文件，请先点击「一键配置」生成。' })
    expect(w.find('textarea').exists()).toBe(false)
    expect(w.findAll('.modal-actions button').map((b) => b.text())).toEqual(['备份当前', ''])
    expect(w.get('.modal-actions button').attributes('disabled')).toBeDefined()
    expect(w.get('.config-backup-empty').text()).toBe('暂无备份')
    expect(w.get('.inline-error').text()).toBe('还没有配置文件，请先点击「一键配置」生成。')
  })
})
