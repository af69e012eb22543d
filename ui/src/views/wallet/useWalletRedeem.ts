// Redemption of a code: its dialog, the request (never two at once), and after a success the
// reloaded figures and the dialog closing a moment later, so the success text is seen.
import { ref, type Ref } from 'vue'
import { walletRedeemCode } from '@/bridge/commands'
import { walletErrorText } from '@/lib/errors'
import { useAuthSession } from '@/stores/authSession'

const REDEEM_CLOSE_DELAY_MS = 600

export interface WalletRedeemHooks {
  /** False when the account may not redeem codes: then the dialog does not open. */
  canRedeem: () => boolean
  /** The page's notice line, which also shows the success text. */
  notice: Ref<string>
  /** Reloads what a redeemed code changes. */
  reload: () => Promise<unknown>
}

export function useWalletRedeem({ canRedeem, notice, reload }: WalletRedeemHooks) {
  const session = useAuthSession()
  const redeemDialogOpen = ref(false)
  const redeeming = ref(false)
  const redeemCodeText = ref('')
  const redeemError = ref('')
  const redeemSuccess = ref('')

  async function redeemCode(): Promise<void> {
    // Enter in the field must not send a second request while one is under way.
    if (session.auth.value === null || redeemCodeText.value.trim() === '' || redeeming.value) return
    notice.value = ''
    redeemError.value = ''
    redeemSuccess.value = ''
    redeeming.value = true
    try {
      const result = await walletRedeemCode(redeemCodeText.value)
      const text = result.message
      notice.value = text
      redeemSuccess.value = text
      redeemCodeText.value = ''
      await reload()
      setTimeout(() => {
        redeemDialogOpen.value = false
        redeemSuccess.value = ''
      }, REDEEM_CLOSE_DELAY_MS)
    } catch (failure) {
      redeemError.value = walletErrorText(failure, '兑换失败。')
    } finally {
      redeeming.value = false
    }
  }

  function openRedeemDialog(): void {
    if (!canRedeem()) return
    notice.value = ''
    redeemError.value = ''
    redeemSuccess.value = ''
    redeemDialogOpen.value = true
  }

  function closeRedeemDialog(): void {
    if (!redeeming.value) redeemDialogOpen.value = false
  }

  return { redeemDialogOpen, redeeming, redeemCodeText, redeemError, redeemSuccess, redeemCode, openRedeemDialog, closeRedeemDialog }
}
