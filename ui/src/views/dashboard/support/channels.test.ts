import { describe, expect, it } from 'vitest'
import type { SupportInfo } from '@/bridge/commands'
import { supportChannels, supportPills } from './channels'

const info = (extra: Partial<SupportInfo> = {}): SupportInfo => ({
  system_name: 'Quenvara',
  logo: '',
  docs_link: '',
  wechat_group_enabled: false,
  wechat_group_qrcode_url_light: '',
  wechat_group_qrcode_url_dark: '',
  qq_group_enabled: false,
  qq_group_number: '',
  qq_group_qrcode_url_light: '',
  qq_group_qrcode_url_dark: '',
  customer_qq: '',
  support_email: '',
  about_url: '',
  ...extra,
})

describe('supportChannels', () => {
  it.each([
    ['no information gives no card', null, []],
    ['both switched off', info({ wechat_group_qrcode_url_light: 'w', qq_group_qrcode_url_light: 'q' }), []],
    ['WeChat on without any picture gives no card', info({ wechat_group_enabled: true }), []],
    [
      'WeChat takes the light picture first',
      info({ wechat_group_enabled: true, wechat_group_qrcode_url_light: 'wl', wechat_group_qrcode_url_dark: 'wd' }),
      [{ id: 'wechat', title: '官方微信群', caption: '扫码加入官方支持社群', image: 'wl', enabled: true, note: '' }],
    ],
    [
      'only the dark picture set: that one is used',
      info({ wechat_group_enabled: true, wechat_group_qrcode_url_dark: 'wd' }),
      [{ id: 'wechat', title: '官方微信群', caption: '扫码加入官方支持社群', image: 'wd', enabled: true, note: '' }],
    ],
    [
      'QQ with a group number: caption and note carry it',
      info({ qq_group_enabled: true, qq_group_qrcode_url_light: 'ql', qq_group_number: '123456' }),
      [{ id: 'qq', title: '官方 QQ 群', caption: 'QQ群：123456', image: 'ql', enabled: true, note: '123456' }],
    ],
    [
      'QQ without a group number: the scan caption and no note',
      info({ qq_group_enabled: true, qq_group_qrcode_url_dark: 'qd' }),
      [{ id: 'qq', title: '官方 QQ 群', caption: '扫码加入官方 QQ 群', image: 'qd', enabled: true, note: '' }],
    ],
    ['QQ without any picture shows its number nowhere', info({ qq_group_enabled: true, qq_group_number: '123456' }), []],
  ])('%s', (_name, input, expected) => {
    expect(supportChannels(input)).toEqual(expected)
  })

  it('keeps WeChat before QQ', () => {
    const both = info({
      wechat_group_enabled: true, wechat_group_qrcode_url_light: 'w',
      qq_group_enabled: true, qq_group_qrcode_url_light: 'q',
    })
    expect(supportChannels(both).map((c) => c.id)).toEqual(['wechat', 'qq'])
  })
})

describe('supportPills', () => {
  it.each([
    ['no information', null, []],
    ['every field empty', info({ system_name: '' }), []],
    [
      'all four, in order',
      info({ customer_qq: '800123', support_email: 'help@q.example', docs_link: 'https://docs', about_url: 'https://g/about' }),
      [
        { kind: 'copy', key: 'customer-qq', text: '客服 QQ：800123', value: '800123', label: '客服 QQ' },
        { kind: 'copy', key: 'email', text: '邮箱：help@q.example', value: 'help@q.example', label: '邮箱' },
        { kind: 'link', key: 'docs', text: '使用文档', url: 'https://docs' },
        { kind: 'link', key: 'about', text: '关于 Quenvara', url: 'https://g/about' },
      ],
    ],
    [
      'an empty system name reads 平台',
      info({ system_name: '', about_url: 'https://g/about' }),
      [{ kind: 'link', key: 'about', text: '关于 平台', url: 'https://g/about' }],
    ],
  ])('%s', (_name, input, expected) => {
    expect(supportPills(input)).toEqual(expected)
  })
})
