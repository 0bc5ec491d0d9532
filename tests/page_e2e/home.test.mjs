// The Home view and the download folders in the real program, on a display of the test's own: each folder's
// state and lock, a second copy finding a held folder busy, the prepare button making a missing one, the folders
// lines the stand-in engine received, and the real GTK boxes put up by the view's buttons, driven with xdotool.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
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

describe('home view and download folders', { skip: display.why }, () => {
  let root
  let settingsIn
  before(async () => {
    display.screens([{ width: 1920, height: 1080 }])
    root = mkdtempSync(join(tmpdir(), 'e2e-home-'))
    // Where the data folder lies in a home: ask a first copy.
    const first = await launch({ env: display.env })
    settingsIn = relative(first.home, (await first.invoke('paths_status')).settings)
    await first.invoke('lifecycle_exit').catch(() => {})
    await first.exitCode()
    await first.stopDriver()
  })
  after(async () => {
    rmSync(root, { recursive: true, force: true })
    await display.stop()
  })

  // A copy whose settings name `folders` and keep a log, its engine recording the lines it receives, and whose
  // user's Downloads folder is `downloads` when given.
  async function start(name, folders, downloads) {
    const home = join(root, name)
    mkdirSync(dirname(join(home, settingsIn)), { recursive: true })
    if (downloads) {
      mkdirSync(join(home, '.config'), { recursive: true })
      writeFileSync(join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`)
    }
    const text = factory
      .replace(/^folders = .*? #/m, `folders = ${JSON.stringify(folders)} #`)
      .replace('record = false # factory false', 'record = true # factory false')
    writeFileSync(join(home, settingsIn), text)
    const app = await launch({
      home,
      env: { ...display.env, QUILLMAR_STANDIN_RECORD: join(root, `${name}.engine`) },
    })
    await app.waitFor(() => app.invoke('plugin:window|is_visible', main), 'the page to show the window')
    return app
  }
  const logOf = (app) => {
    const folder = join(app.home, 'quillmar-logs')
    const files = existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith('.log')) : []
    return files.length === 1 ? readFileSync(join(folder, files[0]), 'utf8') : ''
  }
  const foldersLines = (name) => {
    const file = join(root, `${name}.engine`)
    return existsSync(file)
      ? readFileSync(file, 'utf8')
          .split('\n')
          .filter((l) => l.includes('"command":"folders"'))
      : []
  }
  const stop = async (app) => {
    await app.invoke('lifecycle_exit').catch(() => {})
    assert.equal(await app.exitCode(), 0)
    await app.stopDriver()
  }

  test('held, missing until prepared, a file, and busy for a second copy; the engine hears the held ones', async () => {
    const held = join(root, 'held')
    const missing = join(root, 'missing')
    const file = join(root, 'file')
    mkdirSync(held)
    writeFileSync(file, 'not a folder')
    const app = await start('one', [missing, held, file])
    const lines = [
      `downloads: ${missing} \u2192 ${missing}, missing`,
      `downloads: ${held} \u2192 ${held}, held`,
      `downloads: ${file} \u2192 ${file}, trouble: this is a file, not a folder`,
    ]
    await app.waitFor(() => lines.every((l) => logOf(app).includes(l)), 'the three folder lines')
    assert.ok(existsSync(join(held, '.quillmar', 'quillmar.lock')))
    await app.waitFor(() => foldersLines('one').length === 1, 'the folders line')
    assert.deepEqual(foldersLines('one'), [JSON.stringify({ command: 'folders', folders: [held] })])

    const other = await start('two', [held])
    await other.waitFor(() => logOf(other).includes(`downloads: ${held} \u2192 ${held}, busy`), 'busy')
    await other.waitFor(() => foldersLines('two').length === 1, 'the second copy folders line')
    assert.deepEqual(foldersLines('two'), [JSON.stringify({ command: 'folders', folders: [] })])
    await stop(other)

    const button = () => app.execute(`return document.querySelector('main button').textContent.trim()`)
    assert.equal(await button(), 'Prepare download folder')
    await app.execute(`document.querySelector('main button').click()`)
    await app.waitFor(async () => (await button()) === 'Prepared', 'the button to read Prepared')
    assert.ok(existsSync(join(missing, '.quillmar', 'quillmar.lock')))
    // The log line and the engine's line travel on their own ways: they may land after the label changes.
    await app.waitFor(() => logOf(app).includes(`downloads: prepared ${missing}, held`), 'the prepared line')
    await app.waitFor(() => foldersLines('one').length === 2, 'the second folders line')
    assert.deepEqual(foldersLines('one'), [
      JSON.stringify({ command: 'folders', folders: [held] }),
      JSON.stringify({ command: 'folders', folders: [missing, held] }),
    ])
    await app.waitFor(async () => (await button()) === 'Prepare download folder', 'the label back')
    await stop(app)
  })

  describe('the boxes', () => {
    const xdotool = (...args) =>
      execFileSync('xdotool', args, { env: { ...process.env, ...display.env }, encoding: 'utf8' }).trim()
    const status = (app) => app.execute(`return document.querySelector('main p').textContent.trim()`)
    const press = (app, label) =>
      app.execute(
        `[...document.querySelectorAll('main button')].find((b) => b.textContent.trim() === arguments[0]).click()`,
        label,
      )

    // The program's visible windows: the main one alone, and with a box up, the box besides.
    async function windowsOf(app) {
      const pid = String(await app.invoke('process_id'))
      try {
        return xdotool('search', '--onlyvisible', '--pid', pid).split('\n').filter(Boolean)
      } catch {
        return []
      }
    }
    async function boxOf(app, mainWindow) {
      const box = await app.waitFor(
        async () => (await windowsOf(app)).find((w) => w !== mainWindow),
        'the box',
      )
      xdotool('windowfocus', '--sync', box)
      return box
    }

    test('a cancelled box and two folders chosen', async () => {
      const downloads = join(root, 'boxes-downloads')
      mkdirSync(join(downloads, 'a'), { recursive: true })
      mkdirSync(join(downloads, 'b'))
      const app = await start('boxes', [], downloads)
      assert.equal(await status(app), 'No box yet')
      const [mainWindow] = await windowsOf(app)

      await press(app, 'Save a torrent')
      await boxOf(app, mainWindow)
      assert.equal(await status(app), 'Save a torrent: the box is up')
      xdotool('key', 'Escape')
      await app.waitFor(async () => (await status(app)) === 'Save a torrent: cancelled', 'cancelled')

      // The box opens in the Downloads folder; all its folders selected, Return chooses them. Keys that come
      // before the box has listed the folder choose the folder itself: put the box up again then.
      const both = `Choose folders: chose ${join(downloads, 'a')}, ${join(downloads, 'b')}`
      await app.waitFor(
        async () => {
          await press(app, 'Choose folders')
          await boxOf(app, mainWindow)
          xdotool('key', 'ctrl+a', 'Return')
          const said = await app.waitFor(async () => {
            const now = await status(app)
            return now !== 'Choose folders: the box is up' && now
          }, 'the box to answer')
          return said === both
        },
        'both folders chosen',
        30000,
      )
      await stop(app)
    })
  })
})
