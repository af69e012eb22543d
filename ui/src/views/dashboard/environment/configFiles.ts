// Rules of the configuration file dialog that compute something.
import { formatBytes, formatMonthDayTime } from '@/lib/format'

export interface ConfigFileLike {
  path: string
  content: string
}

export interface BackupLike {
  id: string
  label: string
  created_at: number
  size: number
}

/** The small line of a backup entry in its two parts: its time and its size. */
export function backupDetailParts(entry: Pick<BackupLike, 'created_at' | 'size'>): [time: string, size: string] {
  return [formatMonthDayTime(entry.created_at, '未知时间'), formatBytes(entry.size)]
}

/** The small line of a backup entry: its time and its size, e.g. "05/17 14:03 · 1.0 KB". */
export function backupDetail(entry: Pick<BackupLike, 'created_at' | 'size'>): string {
  return backupDetailParts(entry).join(' · ')
}

/** The editor holds changes while a file is shown and its text differs from the file's. */
export function isDraftDirty(view: ConfigFileLike | null, draft: string): boolean {
  return view !== null && draft !== view.content
}
