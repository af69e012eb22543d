// The payment page's input: the payment address and the form fields to post there, packed into
// the fragment of "/payment.html#…" as base64 of the UTF-8 JSON text. The wallet encodes, the
// payment page (a separate page with no access to the app) decodes.

export interface PaymentPagePayload {
  url: string
  params: Record<string, string>
}

// Keys under which the gateway may repeat the payment address among the fields; they are never
// posted.
export const PAYMENT_URL_KEYS: readonly string[] = [
  'url',
  'pay_url',
  'payUrl',
  'pay_link',
  'payLink',
  'payment_url',
  'paymentUrl',
  'qrcode',
  'qr_code',
  'qrCode',
  'code_url',
  'codeUrl',
]

// The only kinds of address the payment page goes to: the provider's web page or its app.
export const PAYMENT_URL_SCHEMES: readonly string[] = ['https:', 'http:', 'weixin:', 'alipay:']

export const MISSING_PARAMS = '缺少支付参数。'
export const MISSING_URL = '缺少支付地址。'
export const UNSUPPORTED_URL = '支付地址无效，只能打开 https、http、weixin 或 alipay 地址。'
export const DECODE_FAILED = '支付参数解析失败。'

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** The fields to post: the raw params without address keys and nulls, every value as text. */
export function paymentFormFields(params: unknown): Record<string, string> {
  const fields: Record<string, string> = {}
  if (!isPlainObject(params)) return fields
  for (const [key, value] of Object.entries(params)) {
    if (PAYMENT_URL_KEYS.includes(key) || value === null || value === undefined) continue
    if (typeof value === 'string') fields[key] = value
    else if (typeof value === 'object') fields[key] = JSON.stringify(value)
    else fields[key] = String(value)
  }
  return fields
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  }
  return btoa(binary)
}

/** Standard padded base64 of the compact UTF-8 JSON text of {url, params}. */
export function encodePaymentPayload(payload: PaymentPagePayload): string {
  const text = JSON.stringify({ url: payload.url, params: payload.params })
  return bytesToBase64(new TextEncoder().encode(text))
}

/** The address of the payment page for a payload, relative to the interface's origin. */
export function paymentPageUrl(payload: PaymentPagePayload): string {
  return `/payment.html#${encodePaymentPayload(payload)}`
}

/** Unpacks a fragment (without its "#"); throws an Error with the user's message. */
export function decodePayload(fragment: string): unknown {
  if (fragment === '') throw new Error(MISSING_PARAMS)
  let binary: string
  try {
    binary = atob(fragment)
  } catch {
    throw new Error('支付参数不是有效的 Base64 文本。')
  }
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0))
  let text: string
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    throw new Error('支付参数不是有效的 UTF-8 文本。')
  }
  try {
    return JSON.parse(text) as unknown
  } catch {
    throw new Error('支付参数不是有效的 JSON 文本。')
  }
}

export type PaymentAction =
  | { kind: 'redirect'; url: string }
  | { kind: 'post'; url: string; fields: [string, string][] }

/**
 * What the payment page does with a decoded payload: a plain redirect when no field is left, else a
 * form post. Throws an Error with the user's message for a missing address or one of another kind
 * (a script or local address would run inside the app's own page).
 */
export function paymentAction(payload: unknown): PaymentAction {
  const url = isPlainObject(payload) ? payload.url : undefined
  if (typeof url !== 'string' || url === '') throw new Error(MISSING_URL)
  let scheme: string
  try {
    scheme = new URL(url).protocol.toLowerCase()
  } catch {
    throw new Error(UNSUPPORTED_URL)
  }
  if (!PAYMENT_URL_SCHEMES.includes(scheme)) throw new Error(UNSUPPORTED_URL)
  const params = isPlainObject(payload) && isPlainObject(payload.params) ? payload.params : {}
  const fields: [string, string][] = []
  for (const [key, value] of Object.entries(params)) {
    if (value === null || value === undefined) continue
    fields.push([key, typeof value === 'string' ? value : typeof value === 'object' ? JSON.stringify(value) : String(value)])
  }
  return fields.length === 0 ? { kind: 'redirect', url } : { kind: 'post', url, fields }
}
