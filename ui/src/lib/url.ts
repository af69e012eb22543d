// One rule for gateway addresses, the same as the native side's: trimmed, every trailing "/"
// removed, and the gateway's own address when nothing is left.

/** Trims and removes every trailing "/"; may return an empty text. */
export function stripTrailingSlashes(text: string): string {
  return text.trim().replace(/\/+$/, '')
}

// The gateway's own address. The build passes the same value that the native side falls back to
// for an empty base URL, so both halves always agree.
export const DEFAULT_API_BASE_URL: string =
  stripTrailingSlashes(import.meta.env.VITE_QV_DEFAULT_BASE_URL ?? '') || 'https://quenvara.com'

export function normalizeBaseUrl(text: string): string {
  return stripTrailingSlashes(text) || DEFAULT_API_BASE_URL
}
