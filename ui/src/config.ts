// The gateway's own address. The build passes the same value that the native side falls back to
// for an empty base URL, so both halves always agree.
const configured = (import.meta.env.VITE_QV_DEFAULT_BASE_URL ?? '').trim().replace(/\/+$/, '')

export const DEFAULT_API_BASE_URL: string = configured || 'https://quenvara.com'
