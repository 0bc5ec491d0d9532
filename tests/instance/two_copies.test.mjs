// Two real copies of the program: a later launch hands its arguments to the running copy and ends; `--exit`
// ends the running copy; two copies meet over one download-folder lock. The engine beside the program is the
// stand-in.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'

import { homeEnv, launch } from '../e2e/harness.mjs'

const program = process.env.QUILLMAR_PROGRAM

// A later launch with the running copy's own places; answers its exit code and what it wrote to standard error.
// Without a display it is started as from a script or over ssh.
function later(app, args, { display = true } = {}) {
  const env = homeEnv(app.home)
  if (!display) for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY']) delete env[name]
  return new Promise((resolve) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] })
    let err = ''
    child.stderr.on('data', (d) => (err += d))
    child.on('exit', (code) => resolve({ code, err }))
  })
}

// The page polls the queues itself; what it took is in its engine client's store.
function incoming(app, field) {
  return app.execute(
    `const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
     const store = pinia._s.get('incoming')
     return store ? JSON.parse(JSON.stringify(store[arguments[0]])) : null`,
    field,
  )
}

test('a later launch hands over, and --exit without a display ends the running copy', async () => {
  const app = await launch({ args: ['first.torrent', '--login'] })
  try {
    await app.waitFor(async () => (await incoming(app, 'arrivals'))?.length === 1, 'the launch arrival')
    assert.deepEqual(await incoming(app, 'arrivals'), [{ from: 'launch', args: ['first.torrent'] }])

    const handed = await later(app, ['C:\\a.torrent', 'magnet:?xt=urn:btih:1', '--login'])
    assert.equal(handed.code, 0)
    assert.equal(handed.err, '')
    await app.waitFor(async () => (await incoming(app, 'arrivals')).length === 2, 'the hand-off')
    assert.deepEqual((await incoming(app, 'arrivals'))[1], {
      from: 'handoff',
      args: ['C:\\a.torrent', 'magnet:?xt=urn:btih:1', '--login'],
    })

    // The engine runs beside the program and its lines reach the page.
    const status = await app.invoke('engine_status')
    assert.equal(status.running, true)
    assert.match(status.path, /\/quillmar-engine\/quillmar-engine$/)
    assert.ok(status.pid > 0)
    await app.waitFor(
      async () => (await incoming(app, 'ready'))?.libtorrent === 'stand-in',
      'the ready event',
    )
    assert.equal(await app.invoke('engine_send', { line: '{"command":"echo"}' }), null)
    await assert.rejects(app.invoke('engine_send', { line: 'a\nb' }), {
      text: "a line for the engine can't contain a line break",
    })

    // The hand-off needs no window system.
    const headless = await later(app, ['--exit'], { display: false })
    assert.deepEqual(headless, { code: 0, err: '' })
    assert.equal(await app.exitCode(), 0)
  } finally {
    await app.stopDriver()
  }
})

test('a hand-off too long for the running copy is refused by the later launch, which says so', async () => {
  const app = await launch()
  try {
    const long = 'x'.repeat(84000)
    const refused = await later(app, ['a.torrent', long])
    assert.equal(refused.code, 0)
    assert.equal(
      refused.err,
      'handoff: the running copy could not be reached, the message is 84026 bytes, more than the 65536 a ' +
        `running copy reads; these arguments were not handed over: a.torrent ${long}\n`,
    )
    // The running copy got nothing and still takes the next launch.
    const handed = await later(app, ['b.torrent'])
    assert.equal(handed.code, 0)
    await app.waitFor(async () => (await incoming(app, 'arrivals'))?.length === 1, 'the next hand-off')
    assert.deepEqual(await incoming(app, 'arrivals'), [{ from: 'handoff', args: ['b.torrent'] }])
  } finally {
    await app.close()
  }
})

test('two copies meet over one download-folder lock', async () => {
  const a = await launch()
  const b = await launch()
  const downloads = mkdtempSync(join(tmpdir(), 'downloads-'))
  try {
    mkdirSync(join(downloads, '.quillmar'))
    const path = join(downloads, '.quillmar', 'quillmar.lock')
    assert.equal(await a.invoke('lock_take', { path }), 'held')
    assert.equal(
      await a.invoke('lock_take', { path: join(downloads, '.', '.quillmar', 'quillmar.lock') }),
      'held',
    )
    assert.equal(await b.invoke('lock_take', { path }), 'busy')
    assert.equal(await a.invoke('lock_release', { path }), null)
    assert.equal(await b.invoke('lock_take', { path }), 'held')
    assert.equal(await a.invoke('lock_take', { path }), 'busy')
    assert.equal(
      await a.invoke('lock_take', { path: join(downloads, 'missing', 'quillmar.lock') }),
      'trouble: No such file or directory (os error 2)',
    )
  } finally {
    rmSync(downloads, { recursive: true, force: true })
    await a.close()
    await b.close()
  }
})
