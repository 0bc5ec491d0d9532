// One function per native command the page uses, named after it. No other page code but the log client calls the
// bridge.
import { invoke } from './bridge'
import type { Arrivals, EngineLines, EngineStatus, Launch, OpenBox, Paths, SaveBox, Stat } from './types'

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

export function dialogOpen(box: OpenBox = {}): Promise<string[]> {
  const { folder = false, either = false, multiple = false, start = '', kind = '', extensions = [] } = box
  return invoke<string[]>('dialog_open', { folder, either, multiple, start, kind, extensions })
}

export async function dialogSave(box: SaveBox = {}): Promise<string[]> {
  const { start = '', name = '', kind = '', extensions = [] } = box
  const chosen = await invoke<string>('dialog_save', { start, name, kind, extensions })
  return chosen ? [chosen] : []
}
