// @vitest-environment node
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { homeResults, recordOf } from '../testing/checkRecord'
import { logAppend, type Log } from './report'
import { makeSession, sessionRows, sessionState, type SessionCommand, type SessionShell } from './session'

const START = Date.UTC(2030, 9, 22, 18, 30, 5, 123)

beforeEach(() => {
  process.env.TZ = 'UTC'
  vi.useFakeTimers()
  vi.setSystemTime(START)
})
afterEach(() => {
  vi.useRealTimers()
})

function setup(overrides: Partial<SessionShell> = {}) {
  const log: Log = { text: '', kind: '' }
  const sent: SessionCommand[] = []
  const boxes: object[] = []
  let listener: ((event: Record<string, unknown>) => void) | undefined
  let listens = 0
  const state = sessionState()
  const session = makeSession(
    {
      send: (command) => {
        sent.push(command)
        return Promise.resolve(null)
      },
      listen: (given) => {
        listener = given
        listens++
      },
      dialogOpen: (box) => {
        boxes.push(box)
        return Promise.resolve(['/home/u/Downloads/one.torrent'])
      },
      downloadsFolder: () => Promise.resolve('/home/u/Downloads'),
      append: (text) => logAppend(log, text, 'session'),
      random: () => 0.5,
      ...overrides,
    },
    state,
  )
  const emit = (event: Record<string, unknown>) => listener!(event)
  const alert = (type: string, fields: Record<string, unknown> = {}) =>
    emit({ event: 'alert', type, message: `${type} message`, ...fields })
  const lines = () => log.text.split('\n')
  const rows = () => sessionRows(state, recordOf(homeResults()).machine)
  const row = (label: string) => rows().find(([l]) => l === label)?.[1]
  return { log, sent, boxes, state, session, emit, alert, lines, rows, row, listens: () => listens }
}

const READ = {
  event: 'read',
  path: '/home/u/Downloads/one.torrent',
  name: 'one',
  files: 1,
  size: 1500,
  v1: 'aa'.repeat(20),
  v2: 'bb'.repeat(32),
}

describe('the session', () => {
  test('before any Start the rows are mostly empty', () => {
    const { state } = setup()
    expect(sessionRows(state, [])).toEqual([
      ['Torrent file', 'none'],
      ['Info-hash', ''],
      ['Session', 'stopped'],
      ['Listening', ''],
      ['DHT', ''],
      ['External address', ''],
      ['Incoming connections', ''],
      ['Alerts', ''],
    ])
  })

  test('Open… reads the chosen file, and its read event fills the torrent rows', async () => {
    const { session, sent, boxes, emit, log, row, listens } = setup()
    await session.openTorrent()
    await session.openTorrent()
    expect(listens()).toBe(1)
    expect(boxes[0]).toEqual({ start: '/home/u/Downloads', kind: 'Torrent files', extensions: ['torrent'] })
    expect(sent[0]).toEqual({ command: 'read', path: '/home/u/Downloads/one.torrent' })
    expect(row('Torrent file')).toBe('/home/u/Downloads/one.torrent')
    expect(row('Info-hash')).toBe('')
    emit(READ)
    expect(log.text).toBe('read /home/u/Downloads/one.torrent: one, 1 file, 1500 bytes')
    expect(row('Info-hash')).toBe(`${'aa'.repeat(20)}, v2 ${'bb'.repeat(32)}`)
    emit({ ...READ, files: 3, size: 2 ** 30, v1: '' })
    expect(log.text.split('\n')[1]).toBe('read /home/u/Downloads/one.torrent: one, 3 files, 1024 MB')
    expect(row('Info-hash')).toBe(`v2 ${'bb'.repeat(32)}`)
  })

  test('a cancelled or failed box changes nothing', async () => {
    for (const dialogOpen of [() => Promise.resolve([]), () => Promise.reject('the box failed')]) {
      const { session, sent, log, row } = setup({ dialogOpen })
      await session.openTorrent()
      expect([sent, log.text, row('Torrent file')]).toEqual([[], '', 'none'])
    }
  })

  test('Start without a torrent sends session alone, then stats, tables and poll every second', () => {
    const { session, sent, log, row } = setup()
    session.startSession()
    expect(sent).toEqual([{ command: 'session', port: 57344 }])
    expect(log.text).toBe('2030oct22 Tue 6:30p 05.123s, session on port 57344')
    expect([row('Session'), row('Listening'), row('DHT'), row('External address')]).toEqual([
      'running on port 57344',
      'none yet',
      '0 nodes in all, starting',
      'none yet',
    ])
    vi.advanceTimersByTime(2000)
    expect(sent.slice(1).map((c) => c.command)).toEqual([
      'stats',
      'tables',
      'poll',
      'stats',
      'tables',
      'poll',
    ])
  })

  test('Start adds a torrent that has a hash, and not one whose read failed', async () => {
    const read = setup()
    await read.session.openTorrent()
    read.emit({ ...READ, v1: undefined })
    read.session.startSession()
    expect(read.sent.slice(1, 3)).toEqual([
      { command: 'session', port: 57344 },
      { command: 'add', path: READ.path },
    ])

    const failed = setup()
    failed.session.startSession()
    failed.emit({ event: 'error', command: 'read', path: '/x.torrent', message: 'bad torrent: no info' })
    failed.session.stopSession()
    failed.session.startSession()
    expect(failed.sent.some((c) => c.command === 'add')).toBe(false)
    expect(failed.row('Info-hash')).toBe('bad torrent: no info')
    expect(failed.row('Torrent file')).toBe('/x.torrent')
    expect(failed.lines()).toContain('engine: bad torrent: no info')
  })

  test('alerts: one line for the first of a type, every incoming connection judged', () => {
    const { session, alert, emit, lines, row, state } = setup()
    session.startSession()
    vi.advanceTimersByTime(1500)
    alert('listen_succeeded', { address: '192.168.1.20', socket: 'tcp' })
    alert('listen_failed', { address: '::', socket: 'utp', error: 'Address in use' })
    for (let n = 0; n < 10; n++) alert('peer_connect', { address: `198.51.100.${n}`, outgoing: n < 5 })
    alert('dht_outgoing_get_peers', { address: '2001:db8::9' })
    alert('incoming_connection', { address: '198.51.100.1' })
    alert('incoming_connection', { address: '198.51.100.7' })
    alert('incoming_connection', { address: '192.168.1.20' })
    alert('incoming_connection', { address: '2001:db8::9' })
    alert('incoming_connection', { address: '2001:db8::a' })
    alert('incoming_connection', { address: '' })
    alert('session_stats', { values: { 'net.has_incoming_connections': 1, 'dht.dht_nodes': 140 } })
    alert('session_stats_header')
    alert('external_ip', { address: '203.0.113.7' })
    alert('external_ip', { address: '203.0.113.7' })
    alert('dht_bootstrap', { fault: 'no field "x"' })
    alert('tracker_reply')
    alert('torrent_log')

    expect(lines().slice(1)).toEqual([
      '   1.5 s  listen_succeeded  listen_succeeded message; a socket is open',
      "   1.5 s  listen_failed  listen_failed message; a socket couldn't open",
      '   1.5 s  peer_connect  peer_connect message; connected to a peer',
      '   1.5 s  dht_outgoing_get_peers  dht_outgoing_get_peers message',
      '   1.5 s  incoming_connection  incoming_connection message; a connection in; the session had sent to this address first',
      '   1.5 s  incoming_connection  incoming_connection message; a connection in; unsolicited, no earlier alert shows the session sending to this address',
      '   1.5 s  incoming_connection  incoming_connection message; a connection in; the session itself, from another of its addresses',
      '   1.5 s  incoming_connection  incoming_connection message; a connection in; the session had sent to this address first',
      '   1.5 s  incoming_connection  incoming_connection message; a connection in; unsolicited, no earlier alert shows the session sending to this address',
      '   1.5 s  incoming_connection  incoming_connection message; a connection in',
      '   1.5 s  external_ip  external_ip message; the address peers say they see',
      '   1.5 s  dht_bootstrap  dht_bootstrap message; the DHT has its first nodes; the engine couldn\'t read its fields, no field "x"',
      '   1.5 s  tracker_reply  tracker_reply message; a tracker answered with peers',
      '   1.5 s  torrent_log  torrent_log message',
    ])
    expect(row('Listening')).toBe('TCP on 192.168.1.20, UTP on :: failed, Address in use')
    expect(row('DHT')).toBe('140 nodes in all, started')
    expect(row('External address')).toBe('203.0.113.7')
    expect(row('Incoming connections')).toBe(
      "5 by alert, 3 over IPv4 with 1 unsolicited and 2 over IPv6 with 1 unsolicited; yes by libtorrent's counter, which also counts the ones it turned away",
    )
    expect(row('Alerts')).toBe(
      '10 peer_connect, 6 incoming_connection, 2 external_ip, 1 listen_succeeded, 1 listen_failed, ' +
        '1 dht_outgoing_get_peers, 1 dht_bootstrap, 1 tracker_reply, 1 torrent_log',
    )

    // A new session starts its counts afresh.
    session.stopSession()
    session.startSession()
    expect([row('Alerts'), row('Listening'), state.incoming.ipv4]).toEqual(['', 'none yet', 0])
    emit({ event: 'error', command: 'stats', message: 'ignored' })
    expect(lines().at(-1)).toBe('2030oct22 Tue 6:30p 06.623s, session on port 57344')
  })

  test('DHT tables keep the node counts their ids had', () => {
    const { session, emit, alert, rows } = setup()
    session.startSession()
    emit({ event: 'tables', tables: [{ id: 'a1', address: '192.168.1.20' }] })
    alert('dht_live_nodes', { id: 'a1', nodes: 40 })
    emit({
      event: 'tables',
      tables: [
        { id: 'a1', address: '192.168.1.20' },
        { id: 'b2', address: '2001:db8::99' },
      ],
    })
    expect(rows().filter(([label]) => label === 'DHT table')).toEqual([
      ['DHT table', 'ID a1, 40 nodes, 192.168.1.20, private, from DHCP'],
      ['DHT table', 'ID b2, counting, 2001:db8::99'],
    ])
    expect(rows().findIndex(([label]) => label === 'DHT table')).toBe(5)
  })

  test('DHT tables at addresses that are none still make rows', () => {
    const { session, emit, rows } = setup()
    session.startSession()
    emit({
      event: 'tables',
      tables: [{ id: 'a1', address: '1:2:3:4:5:6:7:8:9::1' }, null, { id: 'b2', address: 42 }, { id: 'c3' }],
    })
    expect(rows().filter(([label]) => label === 'DHT table')).toEqual([
      ['DHT table', 'ID a1, counting, 1:2:3:4:5:6:7:8:9::1'],
      ['DHT table', 'ID b2, counting, 42'],
      ['DHT table', 'ID c3, counting, '],
    ])
  })

  test('Stop sends poll then stop at once; the stopped event writes the counts', () => {
    const { session, sent, emit, alert, row, lines } = setup()
    session.startSession()
    alert('peer_connect', { address: '198.51.100.1', outgoing: true })
    alert('peer_connect', { address: '198.51.100.2', outgoing: true })
    alert('incoming_connection', { address: '198.51.100.9' })
    sent.length = 0
    session.stopSession()
    expect(sent).toEqual([{ command: 'poll' }, { command: 'stop' }])
    expect(row('Session')).toBe('stopped, last on port 57344')
    vi.advanceTimersByTime(3000)
    expect(sent).toHaveLength(2)
    emit({ event: 'stopped' })
    expect(lines().at(-1)).toBe(
      '   3.0 s  session stopped; alerts by kind, 2 peer_connect, 1 incoming_connection',
    )
    expect(row('Session')).toBe('stopped, last on port 57344')
  })

  test('a command the engine client cannot send writes its error', async () => {
    const { session, lines } = setup({ send: () => Promise.reject('the engine is not running') })
    session.startSession()
    await vi.advanceTimersByTimeAsync(1000)
    expect(lines().slice(1)).toEqual(Array(4).fill('engine: the engine is not running'))
  })
})
