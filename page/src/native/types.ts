// The records the native commands answer, as the page reads them.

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

// What opens a file type or a link scheme: its ProgID (empty when it names none) and the program.
export interface Opener {
  program: string
  executable: string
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

// A monitor as the shell's monitor queries answer it, in physical pixels.
export interface Monitor {
  name: string
  scaleFactor: number
  position: { x: number; y: number }
  size: { width: number; height: number }
}

export interface OpenBox {
  folder?: boolean
  either?: boolean
  multiple?: boolean
  start?: string
  kind?: string
  extensions?: string[]
}

export interface SaveBox {
  start?: string
  name?: string
  kind?: string
  extensions?: string[]
}

// The network and firewall probes.

export interface StunServer {
  server: string
  to: string
  address: string
  port: number
  milliseconds: number
  sends: number
  bytes: number
  from: string
  answer: string
  error: string
}

export interface StunAnswer {
  local: number
  servers: StunServer[]
}

export interface PcpAnswer {
  version: number
  result: number
  epoch: number
  sends: number
  bytes: number
  answer: string
}

export interface NatpmpAnswer {
  address: string
  epoch: number
}

export interface NetAddress {
  address: string
  prefix: number
  flags: string[]
  valid?: number
  preferred?: number
}

export interface NetInterface {
  name: string
  description: string
  index: number
  flags: string[]
  addresses: NetAddress[]
  gateways: string[]
}

export interface FirewallProfile {
  name: string
  current: boolean
  enabled: boolean
  block_all: boolean
  inbound: string
}

export interface FirewallRule {
  name: string
  direction: string
  action: string
  enabled: boolean
  profiles: string[]
  protocol: string
  ports: string
}

export interface UpnpGateway {
  address: string
  root: string
  control: string
  schema: string
  service: string
  actions: Record<string, string[]>
  firewall: string | null
}

export interface UpnpMapping {
  protocol: string
  external: number
  internal: string
  remote: string
  enabled: boolean
  description: string
  lifetime: number
}

export interface UpnpMappings {
  mappings: UpnpMapping[]
  ended: string
}

export interface UpnpFirewall {
  enabled: boolean
  pinholes: boolean
}
