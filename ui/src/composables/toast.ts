// The page's toasts (error notices): one list, shown by the one ToastHost; each closes itself
// after its lifetime unless it was shown to stay or held.
import { readonly, shallowRef } from 'vue'

export const TOAST_LIFETIME_MS = 5000

export interface Toast {
  id: number
  title: string
  text: string
}

export interface ToastOptions {
  title: string
  text: string
  /** Milliseconds until it closes itself; null keeps it until closed. */
  lifetime?: number | null
  /** Called once when the toast goes by its timer, the user or closeToast (unless quietly). */
  onClose?: () => void
}

interface Entry {
  toast: Toast
  timer: ReturnType<typeof setTimeout> | null
  onClose?: () => void
}

const entries = new Map<number, Entry>()
const list = shallowRef<Toast[]>([])
let nextId = 1

function publish(): void {
  list.value = [...entries.values()].map((entry) => entry.toast)
}

/** Removes a toast; `quietly` skips its onClose (for a view that goes away and keeps its state). */
function closeToast(id: number, quietly = false): void {
  const entry = entries.get(id)
  if (!entry) return
  entries.delete(id)
  if (entry.timer !== null) clearTimeout(entry.timer)
  publish()
  if (!quietly) entry.onClose?.()
}

/** Stops a toast's own timer: it stays until closed. */
function holdToast(id: number): void {
  const entry = entries.get(id)
  if (entry?.timer != null) {
    clearTimeout(entry.timer)
    entry.timer = null
  }
}

function showToast(options: ToastOptions): number {
  const id = nextId++
  const lifetime = options.lifetime === undefined ? TOAST_LIFETIME_MS : options.lifetime
  const entry: Entry = {
    toast: { id, title: options.title, text: options.text },
    timer: null,
    onClose: options.onClose,
  }
  if (lifetime !== null) entry.timer = setTimeout(() => closeToast(id), lifetime)
  entries.set(id, entry)
  publish()
  return id
}

function clearToasts(quietly = false): void {
  for (const id of [...entries.keys()]) closeToast(id, quietly)
}

const api = {
  toasts: readonly(list),
  showToast,
  closeToast,
  holdToast,
  clearToasts,
}

export function useToast(): typeof api {
  return api
}
