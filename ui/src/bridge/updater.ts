// The updater's side of the bridge: plugin:updater|check, then plugin:updater|download_and_install
// (or its two steps, download and install) for the update found. Failures reject with the
// native side's text.
import { Channel, invoke } from './index'

export type UpdateEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

export interface Update {
  readonly version: string
  readonly currentVersion: string
  readonly notes?: string
  readonly date?: string
  /** Downloads the package and checks its signature; the native side keeps it for install(). */
  download(onEvent?: (event: UpdateEvent) => void): Promise<void>
  /** Hands over to the downloaded package: on success the program ends and starts again. */
  install(): Promise<void>
  downloadAndInstall(onEvent?: (event: UpdateEvent) => void): Promise<void>
}

// What plugin:updater|check answers when a newer version is offered.
interface UpdateRecord {
  id: number
  version: string
  current_version: string
  notes: string | null
  date: string | null
}

async function withProgress(
  cmd: string,
  id: number,
  onEvent: ((event: UpdateEvent) => void) | undefined,
): Promise<void> {
  const channel = new Channel<UpdateEvent>((event) => onEvent?.(event))
  try {
    await invoke<null>(cmd, { id, onEvent: channel })
  } finally {
    channel.close()
  }
}

class FoundUpdate implements Update {
  readonly version: string
  readonly currentVersion: string
  readonly notes?: string
  readonly date?: string
  private readonly id: number

  constructor(record: UpdateRecord) {
    this.id = record.id
    this.version = record.version
    this.currentVersion = record.current_version
    this.notes = record.notes ?? undefined
    this.date = record.date ?? undefined
  }

  download(onEvent?: (event: UpdateEvent) => void): Promise<void> {
    return withProgress('plugin:updater|download', this.id, onEvent)
  }

  async install(): Promise<void> {
    await invoke<null>('plugin:updater|install', { id: this.id })
  }

  downloadAndInstall(onEvent?: (event: UpdateEvent) => void): Promise<void> {
    return withProgress('plugin:updater|download_and_install', this.id, onEvent)
  }
}

/** Asks the update feed; null when it offers no newer version. */
export async function checkForUpdate(): Promise<Update | null> {
  const record = await invoke<UpdateRecord | null>('plugin:updater|check', {})
  return record ? new FoundUpdate(record) : null
}
