// Keyboard focus of modal dialogs: while a dialog's panel is in the page, focus moves into it,
// Tab and Shift+Tab stay inside it, and when it goes away focus returns to the control that had
// it before (the one that opened the dialog). A dialog opened over another one (a confirmation
// over the configuration dialog) pauses the one below until it closes. Closing stays with the
// dialogs themselves: Escape does nothing here, and clicks outside the panel pass through (the
// backdrop decides what they mean).
// When the dialog was opened or closed from the keyboard, the control that gets the focus back
// shows the focus ring: the engine draws none for focus moved by a script after a mouse event.
//   const panel = ref<HTMLElement | null>(null)      // <section ref="panel" tabindex="-1" ...>
//   useDialogFocus(panel)
import { createFocusTrap, type FocusTrap } from 'focus-trap'
import { nextTick, onBeforeUnmount, watch, type Ref } from 'vue'

// One stack for every dialog of the page, so that only the topmost one holds the keyboard.
const trapStack: FocusTrap[] = []

export interface DialogFocusOptions {
  /** The element that takes the focus on opening; the panel itself when none is named. */
  initialFocus?: () => HTMLElement | null | undefined
  /**
   * Where the focus goes back on closing when the opener is gone or cannot take it (the page's
   * button that was disabled while it opened the dialog).
   */
  returnFocus?: () => HTMLElement | null | undefined
}

// ---- How the user last acted: with the keyboard or with a pointer ----

let keyboardLast = false
let listening = false

function listenForModality(): void {
  if (listening || typeof document === 'undefined') return
  listening = true
  // Captured first, before any handler of the page acts on the event (and closes a dialog).
  document.addEventListener(
    'keydown',
    (event) => {
      // A modifier alone is no move of the focus (nor is a shortcut with one).
      if (!event.altKey && !event.ctrlKey && !event.metaKey) keyboardLast = true
    },
    true,
  )
  const pointer = (): void => {
    keyboardLast = false
  }
  document.addEventListener('pointerdown', pointer, true)
  document.addEventListener('mousedown', pointer, true)
}

const FOCUS_RING_CLASS = 'focus-ring'

/**
 * Moves the focus to `el` with the focus ring showing. The engine is asked for the ring; where it
 * does not draw one (focus moved by a script after a mouse event), the element carries
 * FOCUS_RING_CLASS until it loses the focus or the pointer is used.
 */
function focusWithRing(el: HTMLElement): void {
  el.focus({ preventScroll: true, focusVisible: true } as FocusOptions)
  if (document.activeElement !== el || safeMatches(el, ':focus-visible')) return
  el.classList.add(FOCUS_RING_CLASS)
  const clear = (): void => {
    el.classList.remove(FOCUS_RING_CLASS)
    el.removeEventListener('blur', clear)
    document.removeEventListener('pointerdown', clear, true)
    document.removeEventListener('mousedown', clear, true)
  }
  el.addEventListener('blur', clear)
  document.addEventListener('pointerdown', clear, true)
  document.addEventListener('mousedown', clear, true)
}

function safeMatches(el: Element, selector: string): boolean {
  try {
    return el.matches(selector)
  } catch {
    return false
  }
}

/** Focus that a script moves: with the ring after keyboard use, without it after the pointer. */
export function moveFocus(el: HTMLElement, ring = keyboardLast): void {
  if (ring) focusWithRing(el)
  else el.focus({ preventScroll: true })
}

/** An element that focus can move to: still in the page and not disabled. */
export function canTakeFocus(el: HTMLElement | null | undefined): el is HTMLElement {
  return !!el && el.isConnected && !(el as HTMLButtonElement).disabled
}

/** Whether nothing holds the focus: the page itself has it, or an element that has left the page. */
export function focusIsFree(): boolean {
  const now = document.activeElement
  return !now || now === document.body || !now.isConnected
}

export function useDialogFocus(panel: Ref<HTMLElement | null>, options: DialogFocusOptions = {}): void {
  listenForModality()
  let trap: FocusTrap | null = null
  let opener: HTMLElement | null = null
  let openedByKeyboard = false

  // Focus goes back once the page has dropped the closed panel, and only to an opener that is
  // still there and only when nothing else holds the focus: when a dialog and the confirmation
  // over it close together, the confirmation's opener (inside the dialog) is gone and the
  // dialog's own opener takes the focus, in whichever order the two let go.
  function release(): void {
    if (!trap) return
    trap.deactivate()
    trap = null
    const recorded = opener
    opener = null
    const ring = openedByKeyboard || keyboardLast
    void nextTick(() => {
      if (!focusIsFree()) return
      const back = canTakeFocus(recorded) ? recorded : options.returnFocus?.()
      if (canTakeFocus(back)) moveFocus(back, ring)
    })
  }

  watch(
    panel,
    (el) => {
      release()
      if (!el) return
      opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null
      openedByKeyboard = keyboardLast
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
