// The support view's cards and pills, derived from the gateway's support information.
import type { SupportInfo } from '@/bridge/commands'

export type SupportChannelId = 'wechat' | 'qq'

export interface SupportChannel {
  id: SupportChannelId
  title: string
  caption: string
  image: string
  enabled: boolean
  note: string
}

export const CHANNEL_BADGES: Record<SupportChannelId, string> = { wechat: '微信', qq: 'QQ' }

const text = (value: unknown): string => (typeof value === 'string' ? value : '')

/** The enabled channels, WeChat first. The light picture wins whatever the colour theme. */
export function supportChannels(info: SupportInfo | null): SupportChannel[] {
  if (!info) return []
  const wechatImage = text(info.wechat_group_qrcode_url_light) || text(info.wechat_group_qrcode_url_dark)
  const qqImage = text(info.qq_group_qrcode_url_light) || text(info.qq_group_qrcode_url_dark)
  const qqNumber = text(info.qq_group_number)
  const channels: SupportChannel[] = [
    {
      id: 'wechat',
      title: '官方微信群',
      caption: '扫码加入官方支持社群',
      image: wechatImage,
      enabled: info.wechat_group_enabled === true && wechatImage !== '',
      note: '',
    },
    {
      id: 'qq',
      title: '官方 QQ 群',
      caption: qqNumber ? `QQ群：${qqNumber}` : '扫码加入官方 QQ 群',
      image: qqImage,
      enabled: info.qq_group_enabled === true && qqImage !== '',
      note: qqNumber,
    },
  ]
  return channels.filter((channel) => channel.enabled)
}

export type SupportPill =
  | { kind: 'copy'; key: string; text: string; value: string; label: string }
  | { kind: 'link'; key: string; text: string; url: string }

/** The strip under the cards; a pill whose field is empty is left out. */
export function supportPills(info: SupportInfo | null): SupportPill[] {
  if (!info) return []
  const pills: SupportPill[] = []
  const customerQq = text(info.customer_qq)
  const email = text(info.support_email)
  const docs = text(info.docs_link)
  const about = text(info.about_url)
  if (customerQq) pills.push({ kind: 'copy', key: 'customer-qq', text: `客服 QQ：${customerQq}`, value: customerQq, label: '客服 QQ' })
  if (email) pills.push({ kind: 'copy', key: 'email', text: `邮箱：${email}`, value: email, label: '邮箱' })
  if (docs) pills.push({ kind: 'link', key: 'docs', text: '使用文档', url: docs })
  if (about) pills.push({ kind: 'link', key: 'about', text: `关于 ${text(info.system_name) || '平台'}`, url: about })
  return pills
}
