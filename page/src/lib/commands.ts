// One function per native command the page uses, and the log client. No other page code calls the bridge.
import { invoke } from './bridge'
import { packageName } from './product'

export interface Paths {
  mode: string
  location: string
  executable: string
  installer: string
  home: string
  data: string
  settings: string
  state: string
}

export interface Launch {
  login: boolean
  argument: string
}

export interface Stat {
  is_file: boolean
  is_dir: boolean
  is_symlink: boolean
  size: number
  atime: number
  mtime: number
  ctime: number
  device: number
}

export interface EngineStatus {
  path: string
  running: boolean
  pid: number
  exit: string
  trouble: string
  stderr: string[]
}

export interface EngineLines {
  items: string[]
  dropped: number
}

export interface Arrival {
  from: string
  args: string[]
}

export interface Arrivals {
  items: Arrival[]
  dropped: number
}

export const paths_status = () => invoke<Paths>('paths_status')
export const login_launch = () => invoke<Launch>('login_launch')

export async function disk_read(path: string): Promise<Uint8Array> {
  const bytes = await invoke<ArrayBuffer | ArrayBufferView | number[]>('disk_read', { path })
  if (bytes instanceof Uint8Array) return bytes
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes)
  return Uint8Array.from(bytes)
}

export const disk_write = (path: string, data: number[]) => invoke<null>('disk_write', { path, data })
export const disk_mkdir = (path: string) => invoke<null>('disk_mkdir', { path })
export const disk_hide = (path: string) => invoke<null>('disk_hide', { path })
export const disk_stat = (path: string) => invoke<Stat>('disk_stat', { path })
export const disk_rmtree = (path: string) => invoke<null>('disk_rmtree', { path })
export const disk_space = (path: string) => invoke<number>('disk_space', { path })
export const lock_take = (path: string) => invoke<string>('lock_take', { path })
export const desktop_exit_hold = (path: string, text: string) =>
  invoke<null>('desktop_exit_hold', { path, text })
export const process_id = () => invoke<number>('process_id')
export const process_start = (program: string, args: string[]) =>
  invoke<null>('process_start', { program, args })
export const process_open = (target: string) => invoke<null>('process_open', { target })
export const engine_status = () => invoke<EngineStatus>('engine_status')
export const engine_send = (line: string) => invoke<null>('engine_send', { line })
export const engine_take = () => invoke<EngineLines>('engine_take')
export const instance_take = () => invoke<Arrivals>('instance_take')
export const window_revealed = () => invoke<null>('window_revealed')
export const window_resize_drag = (edge: string) => invoke<true>('window_resize_drag', { edge })
export const window_webview_version = () => invoke<string>('window_webview_version')

export const net_get = (url: string, limit: number, seconds: number, save?: string | null) =>
  invoke<string>('net_get', { url, limit, seconds, save: save ? save : null })

// The shell's own version, "0.1.0": the version the page shows and compares.
export const app_version = () => invoke<string>('plugin:app|version')
export const window_show = () => invoke<null>('plugin:window|show', { label: 'main' })

export interface OpenBox {
  folder?: boolean
  either?: boolean
  multiple?: boolean
  start?: string
  kind?: string
  extensions?: string[]
}

export function dialogOpen(box: OpenBox = {}): Promise<string[]> {
  const { folder = false, either = false, multiple = false, start = '', kind = '', extensions = [] } = box
  return invoke<string[]>('dialog_open', { folder, either, multiple, start, kind, extensions })
}

export interface SaveBox {
  start?: string
  name?: string
  kind?: string
  extensions?: string[]
}

export async function dialogSave(box: SaveBox = {}): Promise<string[]> {
  const { start = '', name = '', kind = '', extensions = [] } = box
  const chosen = await invoke<string>('dialog_save', { start, name, kind, extensions })
  return chosen ? [chosen] : []
}

// The log client. Lines are never waited for, and a refused line leaves no trace.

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
