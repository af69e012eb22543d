// The start of the interface's page. When the interface will open on the login page (no saved
// sign-in, the main window's address), the page shows that login page at once from markup the
// build took of it, and loads the interface's script after that frame is on screen: the window
// paints before the script has been read and run. The copy is inert until the interface, on
// mounting, puts the live page in its place, so nothing typed into it can be lost.
import { applyStoredTheme } from '@/lib/storedTheme'
import { hasSavedSession, readLastLoginAccount } from '@/stores/savedLogin'

// A hidden window may never paint: the script then loads after this long instead.
export const HIDDEN_WINDOW_DELAY_MS = 100

/** Addresses at which a signed-out start shows the login page ("/" leads there by the guard). */
export function opensOnLogin(hash: string): boolean {
  return hash === '' || hash === '#' || hash === '#/' || /^#\/login(?:[/?]|$)/.test(hash)
}

export function startInterface(win: Window): void {
  const doc = win.document
  const app = doc.getElementById('app')
  const frame = doc.querySelector<HTMLTemplateElement>('template#first-frame')
  const preload = doc.querySelector<HTMLLinkElement>('link[rel="preload"][as="script"]')
  if (!preload) throw new Error('the page names no interface script')
  const load = () => {
    const script = doc.createElement('script')
    script.src = preload.href
    doc.head.append(script)
  }

  if (!app || !frame || hasSavedSession() || !opensOnLogin(win.location.hash)) {
    load()
    return
  }
  applyStoredTheme()
  const content = frame.content.cloneNode(true) as DocumentFragment
  const account = content.querySelector<HTMLInputElement>('input[name="account"]')
  if (account) account.value = readLastLoginAccount()
  for (const child of Array.from(content.children)) child.setAttribute('inert', '')
  app.append(content)

  let loaded = false
  const loadOnce = () => {
    if (loaded) return
    loaded = true
    load()
  }
  win.requestAnimationFrame(() => win.setTimeout(loadOnce))
  win.setTimeout(loadOnce, HIDDEN_WINDOW_DELAY_MS)
}
