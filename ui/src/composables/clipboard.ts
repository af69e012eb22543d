// Copying text to the clipboard through the web view. Resolves false when the clipboard refused,
// so no caller can report "copied" for a copy that did not happen; the caller picks the words
// (CLIPBOARD_FAILED is the usual ones).
export const CLIPBOARD_FAILED = '复制失败，请手动复制。'

// Where the clipboard's text operation is missing: a hidden text area and the page's copy command.
function copyThroughSelection(text: string): boolean {
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.top = '0'
  area.style.left = '0'
  area.style.opacity = '0'
  document.body.appendChild(area)
  try {
    area.select()
    return typeof document.execCommand === 'function' && document.execCommand('copy')
  } catch {
    return false
  } finally {
    area.remove()
  }
}

export async function copyText(text: string): Promise<boolean> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard
  if (!clipboard || typeof clipboard.writeText !== 'function') return copyThroughSelection(text)
  try {
    await clipboard.writeText(text)
    return true
  } catch {
    return false
  }
}

export function useClipboard(): { copyText: typeof copyText } {
  return { copyText }
}
