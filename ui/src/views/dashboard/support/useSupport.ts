// The support view's state: the support information, its copy feedback and link opening.
import { ref } from 'vue'
import { openUrl } from '@/bridge'
import { systemSupportInfo, type SupportInfo } from '@/bridge/commands'
import { CLIPBOARD_FAILED, copyText } from '@/composables/clipboard'
import { useLoader } from '@/composables/loader'
import { errorText } from '@/lib/errors'

export const COPY_FEEDBACK_MS = 2200

export function useSupport() {
  const info = useLoader<SupportInfo | null>(() => systemSupportInfo(), {
    fallback: '客服信息读取失败。',
    initial: null,
    needsSession: true,
  })
  const copyFeedback = ref('')
  let feedbackTimer: ReturnType<typeof setTimeout> | null = null

  function clearFeedbackTimer(): void {
    if (feedbackTimer !== null) clearTimeout(feedbackTimer)
    feedbackTimer = null
  }

  async function copySupportValue(value: string, label: string): Promise<void> {
    if (!value) return
    if (await copyText(value)) {
      copyFeedback.value = `${label}已复制。`
      clearFeedbackTimer()
      feedbackTimer = setTimeout(() => {
        feedbackTimer = null
        copyFeedback.value = ''
      }, COPY_FEEDBACK_MS)
    } else {
      // No new timer: one still pending from an earlier copy clears this text too.
      copyFeedback.value = CLIPBOARD_FAILED
    }
  }

  async function openSupportLink(url: string): Promise<void> {
    info.error.value = ''
    try {
      await openUrl(url)
    } catch (failure) {
      info.error.value = errorText(failure, '打开页面失败。')
    }
  }

  return {
    info,
    copyFeedback,
    loadSupportInfo: () => info.load(),
    copySupportValue,
    openSupportLink,
    dispose: clearFeedbackTimer,
  }
}

export type SupportState = ReturnType<typeof useSupport>
