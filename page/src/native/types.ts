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
