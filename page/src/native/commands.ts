// One function per native command the page uses, named after it. No other page code but the log client calls the
// bridge.
import { invoke } from './bridge'
import type {
  Arrivals,
  EngineLines,
  EngineStatus,
  FirewallProfile,
  FirewallRule,
  Launch,
  Monitor,
  NatpmpAnswer,
  Opener,
  NetInterface,
  OpenBox,
  Paths,
  PcpAnswer,
  SaveBox,
  Stat,
  StunAnswer,
  UpnpFirewall,
  UpnpGateway,
  UpnpMappings,
} from './types'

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
export const disk_allow_run = (path: string, sha256: string) =>
  invoke<null>('disk_allow_run', { path, sha256 })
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

// The registry commands, for the current user's part of the registry.
export const registry_get = (root: string, key: string, name: string) =>
  invoke<string | null>('registry_get', { root, key, name })
export const registry_get_binary = (root: string, key: string, name: string) =>
  invoke<number[] | null>('registry_get_binary', { root, key, name })
export const registry_set = (key: string, name: string, value: string) =>
  invoke<boolean>('registry_set', { key, name, value })
export const registry_delete = (key: string, name: string) =>
  invoke<boolean>('registry_delete', { key, name })
export const registry_delete_key = (key: string) => invoke<boolean>('registry_delete_key', { key })
export const registry_notify = () => invoke<null>('registry_notify')
export const registry_opens = (name: string) => invoke<Opener | null>('registry_opens', { name })

export const net_get = (url: string, limit: number, seconds: number, save?: string | null) =>
  invoke<string>('net_get', { url, limit, seconds, save: save ? save : null })
export const net_local = (toward: string) => invoke<string>('net_local', { toward })
export const net_resolve = (name: string) => invoke<string[]>('net_resolve', { name })
export const net_stun = (servers: string[], family: number, port: number, seconds: number) =>
  invoke<StunAnswer>('net_stun', { servers, family, port, seconds })
export const net_pcp_announce = (gateway: string, seconds: number) =>
  invoke<PcpAnswer>('net_pcp_announce', { gateway, seconds })
export const net_natpmp = (gateway: string, seconds: number) =>
  invoke<NatpmpAnswer>('net_natpmp', { gateway, seconds })
export const net_interfaces = () => invoke<NetInterface[]>('net_interfaces')
export const firewall_profiles = () => invoke<FirewallProfile[]>('firewall_profiles')
export const firewall_rules = (path: string) => invoke<FirewallRule[]>('firewall_rules', { path })
export const net_upnp_search = (seconds: number) => invoke<UpnpGateway>('net_upnp_search', { seconds })
export const net_upnp_external = (gateway: UpnpGateway) => invoke<string>('net_upnp_external', { gateway })
export const net_upnp_mappings = (gateway: UpnpGateway) =>
  invoke<UpnpMappings>('net_upnp_mappings', { gateway })
export const net_upnp_description = (gateway: UpnpGateway, limit: number, seconds: number) =>
  invoke<string>('net_upnp_description', { gateway, limit, seconds })
export const net_upnp_firewall = (gateway: UpnpGateway) =>
  invoke<UpnpFirewall>('net_upnp_firewall', { gateway })

// The shell's own version, "0.1.0": the version the page shows and compares.
export const app_version = () => invoke<string>('plugin:app|version')
export const shell_version = () => invoke<string>('plugin:app|shell_version')

// The main window's built-in operations. A position or size names its pixels: { Physical: ... } or { Logical: ... }.
type Pixels<T> = { Physical: T } | { Logical: T }
type Point = { x: number; y: number }
type Size = { width: number; height: number }
const main = { label: 'main' }
export const window_show = () => invoke<null>('plugin:window|show', main)
export const window_maximize = () => invoke<null>('plugin:window|maximize', main)
export const window_set_position = (value: Pixels<Point>) =>
  invoke<null>('plugin:window|set_position', { ...main, value })
export const window_set_size = (value: Pixels<Size>) =>
  invoke<null>('plugin:window|set_size', { ...main, value })
// null follows the system's theme.
export const window_set_theme = (value: 'light' | 'dark' | null) =>
  invoke<null>('plugin:window|set_theme', { ...main, value })
export const window_is_visible = () => invoke<boolean>('plugin:window|is_visible', main)
export const window_is_minimized = () => invoke<boolean>('plugin:window|is_minimized', main)
export const window_is_maximized = () => invoke<boolean>('plugin:window|is_maximized', main)
export const window_is_fullscreen = () => invoke<boolean>('plugin:window|is_fullscreen', main)
export const window_scale_factor = () => invoke<number>('plugin:window|scale_factor', main)
export const window_outer_position = () => invoke<Point>('plugin:window|outer_position', main)
export const window_inner_size = () => invoke<Size>('plugin:window|inner_size', main)
export const window_current_monitor = () => invoke<Monitor | null>('plugin:window|current_monitor')
export const window_primary_monitor = () => invoke<Monitor | null>('plugin:window|primary_monitor')
export const window_available_monitors = () => invoke<Monitor[]>('plugin:window|available_monitors')
// A known folder of the user's: 6 for Documents, 7 for Downloads.
export const path_resolve_directory = (directory: 6 | 7) =>
  invoke<string>('plugin:path|resolve_directory', { directory })

export function dialogOpen(box: OpenBox = {}): Promise<string[]> {
  const { folder = false, either = false, multiple = false, start = '', kind = '', extensions = [] } = box
  return invoke<string[]>('dialog_open', { folder, either, multiple, start, kind, extensions })
}

// The native side answers the one chosen path as text, the empty text when the box was cancelled.
export async function dialogSave(box: SaveBox = {}): Promise<string[]> {
  const { start = '', name = '', kind = '', extensions = [] } = box
  const chosen = await invoke<string>('dialog_save', { start, name, kind, extensions })
  return chosen ? [chosen] : []
}
