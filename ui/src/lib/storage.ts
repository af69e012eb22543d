// Local storage that never throws: a web view may refuse it (quota, disabled storage), and the
// interface then goes on with what it holds in memory.

/** The stored text, or null when there is none or storage cannot be read. */
export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

/** Stores the text; false when storage refused it. */
export function writeStorage(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value)
    return true
  } catch {
    return false
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key)
  } catch {
    // Nothing to undo.
  }
}
