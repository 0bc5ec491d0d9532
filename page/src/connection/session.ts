// The test torrent session: its state, the engine commands that drive it, the lines its events write, its rows.
import { errorText } from '../lib/errors'
import { say_size, say_span } from '../lib/kestle'
import { sayLocalTick } from '../lib/words'
import { dynamicPort } from './check'
import { findAddress, type MachineModel } from './model'

export type SessionCommand =
  | { command: 'read'; path: string }
  | { command: 'session'; port: number }
  | { command: 'add'; path: string }
  | { command: 'stats' | 'tables' | 'poll' | 'stop' }

export interface Torrent {
  path: string
  name?: string
  files?: number
  size?: number
  v1?: string
  v2?: string
  error?: string
}

export interface Socket {
  address: string
  socket: string
  error?: string
}

export interface Table {
  id: unknown
  address: string
  nodes: number | null
  [field: string]: unknown
}

type Event = Record<string, unknown>

export interface SessionState {
  running: boolean
  port: number
  started: number
  torrent: Torrent | null
  sockets: Socket[]
  bootstrapped: boolean
  allNodes: number | null
  tables: Table[]
  external: string[]
  incoming: { ipv4: number; ipv6: number }
  unsolicited: { ipv4: number; ipv6: number }
  hasIncoming: unknown
  kinds: Map<string, number>
}

// What the session needs of the page around it.
export interface SessionShell {
  send(command: SessionCommand): Promise<unknown>
  listen(listener: (event: Event) => void): void
  dialogOpen(box: { start: string; kind: string; extensions: string[] }): Promise<string[]>
  downloadsFolder(): Promise<string>
  append(text: string): void
  now?: () => number
  random?: () => number
}

const ALERT_WORDS: Record<string, string> = {
  listen_succeeded: 'a socket is open',
  listen_failed: "a socket couldn't open",
  dht_bootstrap: 'the DHT has its first nodes',
  external_ip: 'the address peers say they see',
  incoming_connection: 'a connection in',
  tracker_reply: 'a tracker answered with peers',
  dht_reply: 'the DHT answered with peers',
  tracker_error: "a tracker didn't answer",
  peer_connect: 'connected to a peer',
  peer_disconnected: 'a peer connection ended',
  alerts_dropped: 'libtorrent dropped alerts nobody took in time',
}

export function sessionState(): SessionState {
  return {
    running: false,
    port: 0,
    started: 0,
    torrent: null,
    ...freshCounts(),
  }
}

function freshCounts() {
  return {
    sockets: [] as Socket[],
    bootstrapped: false,
    allNodes: null as number | null,
    tables: [] as Table[],
    external: [] as string[],
    incoming: { ipv4: 0, ipv6: 0 },
    unsolicited: { ipv4: 0, ipv6: 0 },
    hasIncoming: null as unknown,
    kinds: new Map<string, number>(),
  }
}

const text = (value: unknown) => (typeof value === 'string' ? value : String(value ?? ''))

export function alertCounts(state: SessionState): string {
  return [...state.kinds]
    .map(([type, count], order) => ({ type, count, order }))
    .sort((a, b) => b.count - a.count || a.order - b.order)
    .map(({ type, count }) => `${count} ${type}`)
    .join(', ')
}

export function makeSession(shell: SessionShell, state: SessionState) {
  const now = shell.now ?? (() => Date.now())
  const random = shell.random ?? (() => Math.random())
  const sentTo = new Set<string>()
  let repeat: ReturnType<typeof setInterval> | undefined
  let registered = false

  function register(): void {
    if (registered) return
    registered = true
    shell.listen(onEngineEvent)
  }

  function send(command: SessionCommand): void {
    shell.send(command).catch((error) => shell.append(`engine: ${errorText(error)}`))
  }

  const elapsed = () => say_span(now() - state.started, '#.# s').padStart(8)

  async function openTorrent(): Promise<void> {
    register()
    let chosen: string[]
    try {
      const start = await shell.downloadsFolder()
      chosen = await shell.dialogOpen({ start, kind: 'Torrent files', extensions: ['torrent'] })
    } catch {
      return
    }
    const path = chosen[0]
    if (!path) return
    state.torrent = { path }
    send({ command: 'read', path })
  }

  function startSession(): void {
    register()
    state.running = true
    state.port = dynamicPort(random)
    state.started = now()
    Object.assign(state, freshCounts())
    sentTo.clear()
    shell.append(`${sayLocalTick(state.started)}, session on port ${state.port}`)
    send({ command: 'session', port: state.port })
    const torrent = state.torrent
    if (torrent && !torrent.error && (torrent.v1 || torrent.v2)) send({ command: 'add', path: torrent.path })
    clearInterval(repeat)
    repeat = setInterval(() => {
      send({ command: 'stats' })
      send({ command: 'tables' })
      send({ command: 'poll' })
    }, 1000)
  }

  function stopSession(): void {
    clearInterval(repeat)
    repeat = undefined
    send({ command: 'poll' })
    send({ command: 'stop' })
    state.running = false
  }

  function incomingWords(address: string): string {
    if (!address) return ''
    const family = address.includes(':') ? 'ipv6' : 'ipv4'
    state.incoming[family]++
    if (state.sockets.some((s) => s.address === address))
      return 'the session itself, from another of its addresses'
    if (sentTo.has(address)) return 'the session had sent to this address first'
    state.unsolicited[family]++
    return 'unsolicited, no earlier alert shows the session sending to this address'
  }

  function onAlert(alert: Event): void {
    const type = text(alert.type)
    const address = text(alert.address)
    switch (type) {
      case 'session_stats': {
        const values = (alert.values ?? {}) as Record<string, unknown>
        state.hasIncoming = values['net.has_incoming_connections'] ?? null
        state.allNodes = typeof values['dht.dht_nodes'] === 'number' ? values['dht.dht_nodes'] : null
        return
      }
      case 'session_stats_header':
        return
      case 'dht_live_nodes': {
        const table = state.tables.find((t) => t.id === alert.id)
        if (table) table.nodes = typeof alert.nodes === 'number' ? alert.nodes : null
        return
      }
      case 'listen_succeeded':
        state.sockets.push({ address, socket: text(alert.socket) })
        break
      case 'listen_failed':
        state.sockets.push({ address, socket: text(alert.socket), error: text(alert.error) })
        break
      case 'dht_bootstrap':
        state.bootstrapped = true
        break
      case 'external_ip':
        if (!state.external.includes(address)) state.external.push(address)
        break
      case 'peer_connect':
        if (alert.outgoing === true) sentTo.add(address)
        break
      case 'dht_outgoing_get_peers':
        sentTo.add(address)
        break
    }
    const judged = type === 'incoming_connection' ? incomingWords(address) : ''
    const count = (state.kinds.get(type) ?? 0) + 1
    state.kinds.set(type, count)
    if (count > 1 && type !== 'incoming_connection') return
    let line = `${elapsed()}  ${type}  ${text(alert.message)}`
    if (Object.hasOwn(ALERT_WORDS, type)) line += `; ${ALERT_WORDS[type]}`
    if (judged) line += `; ${judged}`
    if ('fault' in alert) line += `; the engine couldn't read its fields, ${text(alert.fault)}`
    shell.append(line)
  }

  function onEngineEvent(event: Event): void {
    switch (event.event) {
      case 'read': {
        state.torrent = event as unknown as Torrent
        const files = Number(event.files)
        shell.append(
          `read ${text(event.path)}: ${text(event.name)}, ${files} ${files === 1 ? 'file' : 'files'}, ${say_size(event.size)}`,
        )
        return
      }
      case 'added':
        shell.append(`${elapsed()}  joined the swarm of ${text(event.name)} in upload mode`)
        return
      case 'tables': {
        const given = Array.isArray(event.tables)
          ? (event.tables as unknown[]).filter((t): t is Table => typeof t === 'object' && t !== null)
          : []
        state.tables = given.map((t) => ({
          ...t,
          nodes: state.tables.find((old) => old.id === t.id)?.nodes ?? null,
        }))
        return
      }
      case 'stopped': {
        const counts = alertCounts(state)
        shell.append(`${elapsed()}  session stopped` + (counts ? `; alerts by kind, ${counts}` : ''))
        return
      }
      case 'error': {
        const command = event.command
        if (command !== 'read' && command !== 'add' && command !== 'session') return
        if (command === 'read') state.torrent = { path: text(event.path), error: text(event.message) }
        shell.append(`engine: ${text(event.message)}`)
        return
      }
      case 'alert':
        onAlert(event)
    }
  }

  return { openTorrent, startSession, stopSession, onEngineEvent }
}

export function sessionRows(state: SessionState, machine: MachineModel): [string, string][] {
  const { torrent, running, started } = state
  const hashes =
    torrent?.error ?? [torrent?.v1, torrent?.v2 ? `v2 ${torrent.v2}` : ''].filter((h) => h).join(', ')
  const session = running
    ? `running on port ${state.port}`
    : started
      ? `stopped, last on port ${state.port}`
      : 'stopped'
  const sockets = state.sockets
    .map(
      (s) =>
        `${s.socket.toUpperCase()} on ${s.address}` + (s.error !== undefined ? ` failed, ${s.error}` : ''),
    )
    .join(', ')
  const counter = [null, undefined, 0, false].includes(state.hasIncoming as null) ? 'none' : 'yes'
  const { ipv4, ipv6 } = state.incoming
  const tables = state.tables.map((t): [string, string] => {
    const address = text(t.address)
    const found = findAddress(machine, address)
    const count = t.nodes === null ? 'counting' : `${t.nodes} nodes`
    return [
      'DHT table',
      `ID ${text(t.id)}, ${count}, ${address}` + (found ? `, ${found.entry.kinds.join(', ')}` : ''),
    ]
  })
  return [
    ['Torrent file', torrent?.path ?? 'none'],
    ['Info-hash', hashes],
    ['Session', session],
    ['Listening', sockets || (running ? 'none yet' : '')],
    [
      'DHT',
      started ? `${state.allNodes ?? 0} nodes in all, ${state.bootstrapped ? 'started' : 'starting'}` : '',
    ],
    ...tables,
    ['External address', state.external.join(', ') || (running ? 'none yet' : '')],
    [
      'Incoming connections',
      started
        ? `${ipv4 + ipv6} by alert, ${ipv4} over IPv4 with ${state.unsolicited.ipv4} unsolicited and ` +
          `${ipv6} over IPv6 with ${state.unsolicited.ipv6} unsolicited; ` +
          `${counter} by libtorrent's counter, which also counts the ones it turned away`
        : '',
    ],
    ['Alerts', alertCounts(state)],
  ]
}
