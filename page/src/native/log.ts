// The log client. Lines are never waited for, and a refused line leaves no trace.
import { packageName } from '../lib/product'
import { invoke } from './bridge'

// The tag the native side writes its own lines under.
export const nativeLogTag = 'core'

export function logFolder(record: boolean, home: string): string {
  return record && home ? `${home}/${packageName}-logs` : ''
}

export const logStart = (record: boolean, home: string) =>
  invoke<string>('log_start', { folder: logFolder(record, home) })

export function logLine(text: string): void {
  invoke('log_line', { text }).catch(() => {})
}

export function logStick(text: string): void {
  invoke('log_stick', { text }).catch(() => {})
}
