// The interface's only way to the native side.
//
// Calls go to the native shell as POST requests to /__bridge/ under the page's own origin; the
// shell answers each with {ok, value}: the command's JSON result, or its error text. Events and
// channel messages come back through window.__qvBridge, which the shell calls only while this
// page is one of the program's own.

type Answer = { ok: boolean; value: unknown }

type Callback = (message: unknown) => void

interface BridgeHooks {
  event(handler: number, message: unknown): void
  channel(id: number, message: unknown): void
}

declare global {
  interface Window {
    __qvBridge?: BridgeHooks
    // Set by the shell in each of its web views before any script runs.
    __qvLabels?: { window: string; webview: string }
  }
}

const handlers = new Map<number, Callback>()
const channels = new Map<number, Callback>()
let nextId = 1

function hooks(): BridgeHooks {
  if (!window.__qvBridge) {
    window.__qvBridge = {
      event(handler, message) {
        handlers.get(handler)?.(message)
      },
      channel(id, message) {
        channels.get(id)?.(message)
      },
    }
  }
  return window.__qvBridge
}

async function post(endpoint: string, body: unknown): Promise<unknown> {
  let response: Response
  try {
    response = await fetch(`/__bridge/${endpoint}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Qv-Bridge': '1' },
      body: JSON.stringify(body),
      cache: 'no-store',
    })
  } catch (e) {
    throw `无法连接到应用：${String(e)}`
  }
  if (!response.ok) throw `应用拒绝了请求（HTTP ${response.status}）`
  const answer = (await response.json()) as Answer
  if (answer.ok) return answer.value
  throw typeof answer.value === 'string' ? answer.value : JSON.stringify(answer.value)
}

/**
 * A callback handed to a native operation as an argument; the operation may send it any number
 * of messages. Pass the channel itself as the argument value.
 */
export class Channel<T = unknown> {
  readonly id: number

  constructor(onMessage: (message: T) => void) {
    hooks()
    this.id = nextId++
    channels.set(this.id, (m) => onMessage(m as T))
  }

  close(): void {
    channels.delete(this.id)
  }

  toJSON(): { __qvChannel: number } {
    return { __qvChannel: this.id }
  }
}

/** Calls a command or a shell operation ("plugin:…"). Rejects with the error text as given. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  hooks()
  return (await post('invoke', { cmd, args })) as T
}

export interface EventMessage<T> {
  event: string
  id: number
  payload: T
}

/** Subscribes to an event; resolves with the function that ends the subscription. */
export async function listen<T>(event: string, handler: (event: EventMessage<T>) => void): Promise<() => void> {
  hooks()
  const handlerId = nextId++
  handlers.set(handlerId, (m) => handler(m as EventMessage<T>))
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, handler: handlerId })
  } catch (e) {
    handlers.delete(handlerId)
    throw e
  }
  return () => {
    handlers.delete(handlerId)
    void invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null })
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null })
}

/** The label of the window this page is shown in. */
export function currentWindowLabel(): string {
  return window.__qvLabels?.window ?? (window.location.hash.startsWith('#/balance-hud') ? 'balance-hud' : 'main')
}

export async function startDragging(): Promise<void> {
  await invoke('plugin:window|start_dragging')
}

/** Opens an address in the user's default program; the native side allows mailto, tel, http, https. */
export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url })
}

export interface WebviewPlacement {
  url: string
  x: number
  y: number
  width: number
  height: number
  focus?: boolean
}

/** Places a child web view inside the current window, in logical pixels. */
export async function createWebview(label: string, placement: WebviewPlacement): Promise<void> {
  await invoke('plugin:webview|create_webview', {
    windowLabel: currentWindowLabel(),
    options: { label, focus: true, ...placement },
  })
}

export async function setWebviewPosition(label: string, x: number, y: number): Promise<void> {
  await invoke('plugin:webview|set_webview_position', { label, value: { x, y } })
}

export async function setWebviewSize(label: string, width: number, height: number): Promise<void> {
  await invoke('plugin:webview|set_webview_size', { label, value: { width, height } })
}

export async function webviewHide(label: string): Promise<void> {
  await invoke('plugin:webview|webview_hide', { label })
}

export async function webviewShow(label: string): Promise<void> {
  await invoke('plugin:webview|webview_show', { label })
}

export async function webviewClose(label: string): Promise<void> {
  await invoke('plugin:webview|webview_close', { label })
}

/** Protects a text with the user's own key (for the saved token); the result is text. */
export async function protectText(text: string): Promise<string> {
  return (await post('protect', { op: 'protect', text })) as string
}

export async function unprotectText(protectedText: string): Promise<string> {
  return (await post('protect', { op: 'unprotect', text: protectedText })) as string
}
