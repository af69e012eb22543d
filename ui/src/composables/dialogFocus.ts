// Keyboard focus of modal dialogs: while a dialog's panel is in the page, focus moves into it,
// Tab and Shift+Tab stay inside it, and when it goes away focus returns to the control that had
// it before (the one that opened the dialog). A dialog opened over another one (a confirmation
// over the configuration dialog) pauses the one below until it closes. Closing stays with the
// dialogs themselves: Escape does nothing here, and clicks outside the panel pass through (the
// backdrop decides what they mean).
//   const panel = ref<HTMLElement | null>(null)      // <section ref="panel" tabindex="-1" ...>
//   useDialogFocus(panel)
import { createFocusTrap, type FocusTrap } from 'focus-trap'
import { nextTick, onBeforeUnmount, watch, type Ref } from 'vue'

// One stack for every dialog of the page, so that only the topmost one holds the keyboard.
const trapStack: FocusTrap[] = []

export interface DialogFocusOptions {
  /** The element that takes the focus on opening; the panel itself when none is named. */
  initialFocus?: () => HTMLElement | null | undefined
}

export function useDialogFocus(panel: Ref<HTMLElement | null>, options: DialogFocusOptions = {}): void {
  let trap: FocusTrap | null = null
  let opener: HTMLElement | null = null

  // Focus goes back once the page has dropped the closed panel, and only to an opener that is
  // still there and only when nothing else holds the focus: when a dialog and the confirmation
  // over it close together, the confirmation's opener (inside the dialog) is gone and the
  // dialog's own opener takes the focus, in whichever order the two let go.
  function release(): void {
    if (!trap) return
    trap.deactivate()
    trap = null
    const back = opener
    opener = null
    void nextTick(() => {
      const now = document.activeElement
      const free = !now || now === document.body || !now.isConnected
      if (back?.isConnected && free) back.focus({ preventScroll: true })
    })
  }

  watch(
    panel,
    (el) => {
      release()
      if (!el) return
      opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null
      trap = createFocusTrap(el, {
        trapStack,
        // Where the focus already is inside the panel, it stays (a confirmation over this dialog
        // closing gives it back there); else the named element, else the panel.
        initialFocus: () => {
          const now = document.activeElement
          if (now instanceof HTMLElement && el.contains(now)) return now
          return options.initialFocus?.() ?? el
        },
        fallbackFocus: el,
        escapeDeactivates: false,
        allowOutsideClick: true,
        returnFocusOnDeactivate: false,
      })
      trap.activate()
    },
    { flush: 'post', immediate: true },
  )
  onBeforeUnmount(release)
}
