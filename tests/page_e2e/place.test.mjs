// The window's place in the real program on a display of the test's own: a fresh place from factory settings,
// a recorded place restored on the same screen (one of two, or maximized), a fresh one on a changed screen, and
// the place the window was moved to kept in the settings file at a normal exit. No window manager runs, so a
// window goes exactly where it is put, except where a case starts one to maximize.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, relative } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { fileURLToPath } from 'node:url'

import { launch } from '../e2e/harness.mjs'
import { startDisplay } from './display.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const factory = readFileSync(join(here, '../../page/src/settings/factory.toml'), 'utf8')
const main = { label: 'main' }
const display = await startDisplay()

// The factory file with some values changed, written as the program writes it.
function settingsWith(changes) {
  let text = factory
  for (const [section, key, value] of changes) {
    const start = text.indexOf(`\n[${section}]\n`)
    const line = new RegExp(`^(${key} *= )\\S+`, 'm')
    const at = start + text.slice(start).search(line)
    text = text.slice(0, at) + text.slice(at).replace(line, `$1${value}`)
  }
  return text
}
const recorded = (x, y, width, height, screen, maximized = false) => [
  ['window', 'x', x],
  ['window', 'y', y],
  ['window', 'width', width],
  ['window', 'height', height],
  ['window', 'maximized', maximized],
  ...Object.entries(screen).map(([key, value]) => ['screen', key, value]),
]
// Reads one section's whole numbers and booleans from a settings text.
function section(text, name) {
  const values = {}
  let current = ''
  for (const line of text.split('\n')) {
    const header = /^\[(\w+)\]$/.exec(line)
    if (header) current = header[1]
    const entry = /^(\w+) *= (\S+)/.exec(line)
    if (entry && current === name) values[entry[1]] = JSON.parse(entry[2])
  }
  return values
}

describe('window place', { skip: display.why }, () => {
  const screen1080 = { x: 0, y: 0, width: 1920, height: 1080, scale: 100 }
  // Where the data folder lies in a home, learnt from the first run.
  let settingsIn = null

  before(() => display.screens([{ width: 1920, height: 1080 }]))
  after(() => display.stop())

  // A home whose settings file holds `text` (none when null).
  function home(text) {
    const dir = mkdtempSync(join(tmpdir(), 'e2e-place-'))
    if (text !== null) {
      mkdirSync(dirname(join(dir, settingsIn)), { recursive: true })
      writeFileSync(join(dir, settingsIn), text)
    }
    return dir
  }

  async function start({ text = null, env = {}, program } = {}) {
    const app = await launch({ home: home(text), program, env: { ...display.env, ...env } })
    await app.waitFor(() => app.invoke('plugin:window|is_visible', main), 'the page to show the window')
    return app
  }

  // The window's place as the shell tells it: outer position and inner size, in physical pixels.
  async function placeOf(app) {
    const { x, y } = await app.invoke('plugin:window|outer_position', main)
    const { width, height } = await app.invoke('plugin:window|inner_size', main)
    return { x, y, width, height }
  }

  // Ends the program as its exit command does and answers the settings file it left.
  async function exit(app) {
    await app.invoke('lifecycle_exit').catch(() => {})
    assert.equal(await app.exitCode(), 0)
    const text = readFileSync(join(app.home, settingsIn), 'utf8')
    await app.stopDriver()
    return text
  }

  const xdotool = (...args) =>
    execFileSync('xdotool', args, { env: { ...process.env, ...display.env }, encoding: 'utf8' }).trim()
  const windowOf = async (app) =>
    xdotool('search', '--onlyvisible', '--pid', String(await app.invoke('process_id'))).split('\n')[0]

  test('factory settings on 1920 × 1080: 1200 × 540 inside the central area, and the factory file', async () => {
    const app = await start()
    const paths = await app.invoke('paths_status')
    settingsIn = relative(app.home, paths.settings)
    const place = await placeOf(app)
    assert.deepEqual([place.width, place.height], [1200, 540])
    assert.ok(place.x >= 240 && place.x <= 480 && place.y >= 135 && place.y <= 405, JSON.stringify(place))
    assert.equal(readFileSync(paths.settings, 'utf8'), factory)
    await exit(app)
  })

  test('a recorded place on the same screen is restored exactly', async () => {
    const app = await start({ text: settingsWith(recorded(300, 200, 1000, 600, screen1080)) })
    assert.deepEqual(await placeOf(app), { x: 300, y: 200, width: 1000, height: 600 })
    await exit(app)
  })

  test('the same place on a screen at 200 % gets a fresh place', async () => {
    const app = await start({
      text: settingsWith(recorded(300, 200, 1000, 600, screen1080)),
      env: { GDK_SCALE: '2' },
    })
    assert.equal(await app.invoke('plugin:window|scale_factor', main), 2)
    const place = await placeOf(app)
    // 960 × 540 CSS pixels: 600 × 270, inside the central area, in physical pixels twice that.
    assert.deepEqual([place.width, place.height], [1200, 540])
    assert.ok(place.x >= 240 && place.x <= 480 && place.y >= 135 && place.y <= 405, JSON.stringify(place))
    await exit(app)
  })

  test('the same place on a screen of another resolution gets a fresh place', async () => {
    display.screens([{ width: 1680, height: 1050 }])
    try {
      const app = await start({ text: settingsWith(recorded(300, 200, 1000, 600, screen1080)) })
      const place = await placeOf(app)
      assert.deepEqual([place.width, place.height], [1050, 525])
      await exit(app)
    } finally {
      display.screens([{ width: 1920, height: 1080 }])
    }
  })

  test('a place on the second of two monitors is restored there', async () => {
    display.screens([
      { width: 1920, height: 1080 },
      { width: 1280, height: 1024, x: 1920 },
    ])
    try {
      const second = { x: 1920, y: 0, width: 1280, height: 1024, scale: 100 }
      const app = await start({ text: settingsWith(recorded(2000, 100, 800, 600, second)) })
      assert.deepEqual(await placeOf(app), { x: 2000, y: 100, width: 800, height: 600 })
      const monitor = await app.invoke('plugin:window|current_monitor')
      assert.deepEqual(
        [monitor.position, monitor.size],
        [
          { x: 1920, y: 0 },
          { width: 1280, height: 1024 },
        ],
      )
      await exit(app)
    } finally {
      display.screens([{ width: 1920, height: 1080 }])
    }
  })

  test('a place wholly off its screen, as a hand-edited file may have it, gets a fresh place', async () => {
    const app = await start({ text: settingsWith(recorded(5000, 4000, 1000, 600, screen1080)) })
    const place = await placeOf(app)
    assert.deepEqual([place.width, place.height], [1200, 540])
    await exit(app)
  })

  // Such a size once stopped start-up at the window's placing: no folder locks, no folders line, no tracking.
  for (const width of ['2000000', '1e300']) {
    test(`a recorded width of ${width}: a fresh place, and start-up goes on to the folders and tracking`, async () => {
      const folder = mkdtempSync(join(tmpdir(), 'e2e-place-folder-'))
      const engine = join(folder, 'engine.lines')
      const text = settingsWith([
        ...recorded(0, 0, width, 600, screen1080),
        ['downloads', 'folders', JSON.stringify([folder])],
      ])
      try {
        const app = await start({ text, env: { QUILLMAR_STANDIN_RECORD: engine } })
        const place = await placeOf(app)
        assert.deepEqual([place.width, place.height], [1200, 540])
        assert.ok(place.x >= 240 && place.x <= 480 && place.y >= 135 && place.y <= 405, JSON.stringify(place))
        const folders = JSON.stringify({ command: 'folders', folders: [folder] })
        await app.waitFor(
          () => existsSync(engine) && readFileSync(engine, 'utf8').split('\n').includes(folders),
          'the folders line',
        )
        assert.ok(existsSync(join(folder, '.quillmar', 'quillmar.lock')))
        // Tracked: the fresh place is what the file holds after the exit.
        assert.deepEqual(section(await exit(app), 'window'), { ...place, maximized: false })
      } finally {
        rmSync(folder, { recursive: true, force: true })
      }
    })
  }

  test('a recorded 1 × 1 window is held to a size the page can be used at', async () => {
    const app = await start({ text: settingsWith(recorded(300, 200, 1, 1, screen1080)) })
    assert.deepEqual(await placeOf(app), { x: 300, y: 200, width: 320, height: 200 })
    await exit(app)
  })

  test('the window moved and resized is in the settings file after a normal exit', async () => {
    const app = await start({ text: factory })
    const id = await windowOf(app)
    xdotool('windowmove', '--sync', id, '100', '80')
    xdotool('windowsize', '--sync', id, '900', '700')
    const want = { x: 100, y: 80, width: 900, height: (await placeOf(app)).height }
    assert.deepEqual(await placeOf(app), want)
    // A close request saves the file: ask until what it saves holds the place the page recorded.
    const closeRequest = process.env.CLOSE_REQUEST
    await app.waitFor(async () => {
      execFileSync(closeRequest, [id], { env: { ...process.env, ...display.env } })
      await app.waitFor(
        async () => !(await app.invoke('plugin:window|is_visible', main)),
        'the window to hide',
      )
      const saved = section(readFileSync(join(app.home, settingsIn), 'utf8'), 'window')
      const done = saved.x === want.x && saved.width === want.width
      if (!done) await app.invoke('plugin:window|show', main)
      return done
    }, 'the moved place in the saved file')
    const text = await exit(app)
    assert.deepEqual(section(text, 'window'), { ...want, maximized: false })
    assert.deepEqual(section(text, 'screen'), screen1080)
  })

  test('a portable copy opens on a fresh place and records none', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'e2e-portable-'))
    try {
      copyFileSync(process.env.QUILLMAR_PROGRAM, join(folder, 'quillmar'))
      execFileSync('chmod', ['+x', join(folder, 'quillmar')])
      mkdirSync(join(folder, 'portable'))
      const file = join(folder, 'portable', 'quillmar.toml')
      writeFileSync(file, settingsWith(recorded(300, 200, 1000, 600, screen1080)))
      const app = await start({ program: join(folder, 'quillmar') })
      assert.equal((await app.invoke('paths_status')).mode, 'portable')
      const place = await placeOf(app)
      assert.deepEqual([place.width, place.height], [1200, 540])
      xdotool('windowmove', '--sync', await windowOf(app), '100', '80')
      await app.invoke('lifecycle_exit').catch(() => {})
      assert.equal(await app.exitCode(), 0)
      await app.stopDriver()
      assert.deepEqual(section(readFileSync(file, 'utf8'), 'window'), {
        x: 300,
        y: 200,
        width: 1000,
        height: 600,
        maximized: false,
      })
    } finally {
      rmSync(folder, { recursive: true, force: true })
    }
  })

  test('a settings file with a syntax error: a fresh place, and the file left byte for byte', async () => {
    const broken = settingsWith(recorded(300, 200, 1000, 600, screen1080)).replace('[window]', '[window')
    const app = await start({ text: broken })
    const place = await placeOf(app)
    assert.deepEqual([place.width, place.height], [1200, 540])
    assert.equal(await exit(app), broken)
  })

  test('left maximized: opens maximized, and un-maximizing it gives the recorded place', async () => {
    // Maximizing needs a window manager; this one runs for this case alone.
    const manager = spawn('openbox', ['--sm-disable'], {
      env: { ...process.env, ...display.env },
      stdio: 'ignore',
    })
    try {
      await waitForManager()
      const app = await start({ text: settingsWith(recorded(300, 200, 1000, 600, screen1080, true)) })
      await app.waitFor(() => app.invoke('plugin:window|is_maximized', main), 'the window maximized')
      execFileSync(
        'wmctrl',
        ['-i', '-r', await windowOf(app), '-b', 'remove,maximized_vert,maximized_horz'],
        {
          env: { ...process.env, ...display.env },
        },
      )
      await app.waitFor(
        async () => !(await app.invoke('plugin:window|is_maximized', main)),
        'the window restored',
      )
      await app.waitFor(async () => {
        const { x, y, width, height } = await placeOf(app)
        return x === 300 && y === 200 && width === 1000 && height === 600
      }, 'the recorded place')
      await exit(app)
    } finally {
      manager.kill('SIGTERM')
      await new Promise((r) => (manager.exitCode === null ? manager.once('exit', r) : r()))
    }

    // A manager owns the screen's WM_S0 selection once it runs.
    async function waitForManager() {
      for (let i = 0; i < 200; i++) {
        try {
          if (
            /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(
              execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], {
                env: { ...process.env, ...display.env },
                encoding: 'utf8',
              }),
            )
          )
            return
        } catch {}
        await new Promise((r) => setTimeout(r, 50))
      }
      throw new Error('openbox did not come up')
    }
  })
})
