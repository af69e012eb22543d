// The invite link: the account's affiliate code on the gateway's address, and copying it.
import { computed, type Ref } from 'vue'
import { walletAffiliateCode } from '@/bridge/commands'
import { CLIPBOARD_FAILED, copyText } from '@/composables/clipboard'
import { useLoader } from '@/composables/loader'
import { useAuthSession } from '@/stores/authSession'
import { WALLET_LOADER_OPTIONS } from './useWalletLoaders'
import { inviteLink, type WalletState } from './walletModel'

export function useWalletAffiliate(walletState: WalletState, notice: Ref<string>) {
  const session = useAuthSession()
  const loader = useLoader(walletAffiliateCode, { ...WALLET_LOADER_OPTIONS, fallback: '邀请链接读取失败。' })
  const link = computed(() => inviteLink(session.auth.value?.apiBaseUrl, walletState.affiliate_code))

  // Fails silently: then the link ends in "aff=".
  async function loadAffiliateCode(): Promise<void> {
    if (await loader.load()) walletState.affiliate_code = String(loader.data.value ?? '')
    else if (loader.error.value) walletState.affiliate_code = ''
  }

  async function copyInviteLink(): Promise<void> {
    const copied = await copyText(link.value).catch(() => false)
    notice.value = copied ? '邀请链接已复制。' : CLIPBOARD_FAILED
  }

  return { link, loadAffiliateCode, copyInviteLink }
}
