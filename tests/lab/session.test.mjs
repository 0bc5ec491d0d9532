// The test torrent session in the real program, in the lab's home network: Open… a real torrent file through
// the system's box, Start, the stand-in engine's scripted alerts in the table and the log, Stop, Copy, and the
// stick file.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'

import { launch } from '../e2e/harness.mjs'
import {
  check,
  enabled,
  logText,
  network,
  openConnectionView,
  press,
  SCENARIOS,
  startRouter,
  tableRows,
} from './lab.mjs'

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim()

function bencode(value) {
  if (typeof value === 'number') return Buffer.from(`i${value}e`)
  if (typeof value === 'string') return bencode(Buffer.from(value))
  if (Buffer.isBuffer(value)) return Buffer.concat([Buffer.from(`${value.length}:`), value])
  const keys = Object.keys(value).sort()
  return Buffer.concat([
    Buffer.from('d'),
    ...keys.flatMap((k) => [bencode(k), bencode(value[k])]),
    Buffer.from('e'),
  ])
}

// A one-file torrent of 9000 bytes in one piece; answers its path and its version 1 info-hash.
function torrentFile(folder) {
  const content = Buffer.alloc(9000, 'lab')
  const info = {
    length: content.length,
    name: 'lab.bin',
    'piece length': 16384,
    pieces: createHash('sha1').update(content).digest(),
  }
  const path = join(folder, 'lab.torrent')
  writeFileSync(path, bencode({ announce: 'udp://tracker.invalid:6969/announce', info }))
  return { path, v1: createHash('sha1').update(bencode(info)).digest('hex') }
}

const alert = (type, message, fields = {}) => ({ event: 'alert', type, message, ...fields })

// What the stand-in engine writes, round by round, for each command the session sends.
const SCRIPT = {
  session: [
    [
      alert('listen_succeeded', 'listening on TCP 192.168.1.20:{port}', {
        address: '192.168.1.20',
        socket: 'tcp',
      }),
      alert('listen_succeeded', 'listening on TCP [2001:db8:1::20]:{port}', {
        address: '2001:db8:1::20',
        socket: 'tcp',
      }),
      alert('listen_failed', 'no uTP on 192.168.1.20:{port}', {
        address: '192.168.1.20',
        socket: 'utp',
        error: 'address already in use',
      }),
    ],
  ],
  stats: [
    [
      alert('dht_bootstrap', 'DHT bootstrap complete'),
      alert('external_ip', 'external address 203.0.113.7', { address: '203.0.113.7' }),
      ...[1, 2, 3].map(() =>
        alert('peer_connect', 'connected to 198.51.100.44', { address: '198.51.100.44', outgoing: true }),
      ),
      alert('dht_outgoing_get_peers', 'get_peers to 198.51.100.45', { address: '198.51.100.45' }),
      alert('incoming_connection', 'in from 198.51.100.44', { address: '198.51.100.44' }),
      alert('incoming_connection', 'in from 192.168.1.20', { address: '192.168.1.20' }),
      alert('incoming_connection', 'in from 203.0.113.50', { address: '203.0.113.50' }),
      alert('incoming_connection', 'in from 2001:db8:ff::77', { address: '2001:db8:ff::77' }),
      alert('session_stats_header', 'header'),
      alert('session_stats', 'stats', { values: { 'net.has_incoming_connections': 1, 'dht.dht_nodes': 34 } }),
    ],
  ],
  tables: [
    [
      {
        event: 'tables',
        tables: [
          { id: '5fb1', address: '192.168.1.20' },
          { id: '9c2e', address: '2001:db8:1::20' },
        ],
      },
    ],
  ],
  poll: [[alert('dht_live_nodes', 'live nodes', { id: '5fb1', nodes: 21 })]],
  stop: [[alert('peer_disconnected', 'disconnected from 198.51.100.44', { address: '198.51.100.44' })]],
}

// The log's session lines after the "session on port" line, without their elapsed times.
const sessionLines = (log) =>
  log
    .slice(log.lastIndexOf('session on port'))
    .split('\n')
    .slice(1)
    .map((line) => line.replace(/^ *\d+\.\d s {2}/, ''))

const panelText = (rows, log) => [...rows.map(([label, value]) => `${label}: ${value}`), '', log].join('\n')

describe('the test torrent session', () => {
  let app
  let stopRouter
  let torrent
  before(async () => {
    // A user whose Downloads folder holds the torrent: the box opens there.
    const home = mkdtempSync(join(tmpdir(), 'lab-session-'))
    mkdirSync(join(home, '.config'))
    mkdirSync(join(home, 'Downloads'))
    writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    torrent = torrentFile(join(home, 'Downloads'))
    const script = join(home, 'script.json')
    writeFileSync(script, JSON.stringify(SCRIPT))
    network(SCENARIOS.home)
    stopRouter = await startRouter(SCENARIOS.home)
    app = await launch({ home, env: { QUILLMAR_STANDIN_SCRIPT: script } })
    await openConnectionView(app)
    // The DHT table rows name their addresses' kinds from the last check's machine model.
    await check(app)
  })
  after(async () => {
    await stopRouter?.()
    await app?.close()
  })

  test('Open… reads the torrent chosen in the system box', async () => {
    const pid = String(await app.invoke('process_id'))
    const windows = () => {
      try {
        return xdotool('search', '--onlyvisible', '--pid', pid).split('\n')
      } catch {
        return []
      }
    }
    const shown = windows()
    await press(app, 'Open…')
    const box = await app.waitFor(() => windows().find((id) => !shown.includes(id)), 'the open box')
    xdotool('windowfocus', '--sync', box)
    xdotool('key', 'ctrl+l')
    xdotool('type', '--delay', '5', torrent.path)
    xdotool('key', 'Return')
    await app.waitFor(
      async () => (await logText(app)).endsWith(`read ${torrent.path}: lab.bin, 1 file, 9000 bytes`),
      'the read line',
    )
    const rows = new Map(await tableRows(app))
    assert.equal(rows.get('Torrent file'), torrent.path)
    assert.equal(rows.get('Info-hash'), torrent.v1)
  })

  test('Start, the engine alerts, Stop', async () => {
    await press(app, 'Start')
    assert.equal(await enabled(app, 'Start'), false)
    assert.equal(await enabled(app, 'Stop'), true)
    // The session's line comes once the engine answers, and its alerts may follow it before the log is read.
    const started = await app.waitFor(
      async () => (await logText(app)).match(/session on port (\d+)$/m),
      'the session line',
    )
    const port = Number(started[1])

    await app.waitFor(async () => {
      const rows = await tableRows(app)
      return rows.some(([label, value]) => label === 'DHT table' && value.includes('21 nodes'))
    }, 'the session to take in the alerts')
    await press(app, 'Stop')
    assert.equal(await enabled(app, 'Start'), true)
    assert.equal(await enabled(app, 'Stop'), false)
    const log = await app.waitFor(async () => {
      const text = await logText(app)
      return text.includes('session stopped') ? text : null
    }, 'the stopped line')

    const counts =
      '4 incoming_connection, 3 peer_connect, 2 listen_succeeded, 1 listen_failed, 1 dht_bootstrap, ' +
      '1 external_ip, 1 dht_outgoing_get_peers, 1 peer_disconnected'
    assert.deepEqual(sessionLines(log), [
      `listen_succeeded  listening on TCP 192.168.1.20:${port}; a socket is open`,
      `listen_failed  no uTP on 192.168.1.20:${port}; a socket couldn't open`,
      'joined the swarm of lab.bin in upload mode',
      'dht_bootstrap  DHT bootstrap complete; the DHT has its first nodes',
      'external_ip  external address 203.0.113.7; the address peers say they see',
      'peer_connect  connected to 198.51.100.44; connected to a peer',
      'dht_outgoing_get_peers  get_peers to 198.51.100.45',
      'incoming_connection  in from 198.51.100.44; a connection in; the session had sent to this address first',
      'incoming_connection  in from 192.168.1.20; a connection in; the session itself, from another of its addresses',
      'incoming_connection  in from 203.0.113.50; a connection in; unsolicited, no earlier alert shows the session ' +
        'sending to this address',
      'incoming_connection  in from 2001:db8:ff::77; a connection in; unsolicited, no earlier alert shows the ' +
        'session sending to this address',
      'peer_disconnected  disconnected from 198.51.100.44; a peer connection ended',
      `session stopped; alerts by kind, ${counts}`,
    ])
    const rows = await tableRows(app)
    assert.deepEqual(rows.slice(20), [
      ['Torrent file', torrent.path],
      ['Info-hash', torrent.v1],
      ['Session', `stopped, last on port ${port}`],
      [
        'Listening',
        'TCP on 192.168.1.20, TCP on 2001:db8:1::20, UTP on 192.168.1.20 failed, address already in use',
      ],
      ['DHT', '34 nodes in all, started'],
      ['DHT table', 'ID 5fb1, 21 nodes, 192.168.1.20, private, from DHCP'],
      ['DHT table', 'ID 9c2e, counting, 2001:db8:1::20, documentation, set by hand'],
      ['External address', '203.0.113.7'],
      [
        'Incoming connections',
        '4 by alert, 3 over IPv4 with 1 unsolicited and 1 over IPv6 with 1 unsolicited; yes by ' +
          "libtorrent's counter, which also counts the ones it turned away",
      ],
      ['Alerts', counts],
    ])
  })

  test('Copy puts the panel on the clipboard, and the stick file holds it', async () => {
    const panel = panelText(await tableRows(app), await logText(app))
    await press(app, 'Copy')
    await app.waitFor(() => enabled(app, 'Copied'), 'the Copied label')
    assert.equal(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' }), panel)

    const stick = join(app.home, 'quillmar-logs', 'stick.txt')
    const body = () => (existsSync(stick) ? readFileSync(stick, 'utf8').replace(/^.*\n/, '') : '')
    await app.waitFor(() => body() === `${panel}\n`, 'the stick file to hold the panel')
  })
})
