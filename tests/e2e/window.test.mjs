// The main window of the real program (QUILLMAR_PROGRAM): its commands, key rules, close request and exit. Keys
// and the close request come from the X server (xdotool, close_request), as a person's would.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { after, before, describe, test } from 'node:test'

import { launch } from './harness.mjs'

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim()
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

describe('main window', () => {
  let app
  let id
  before(async () => {
    app = await launch()
    // The page shows the window once it has placed it.
    await app.waitFor(
      () => app.invoke('plugin:window|is_visible', { label: 'main' }),
      'the page to show the window',
    )
    id = await app.windowId()
    xdotool('windowfocus', '--sync', id)
    await app.listen('menu')
    await app.execute(`window.keys = []; addEventListener('keydown', (e) => keys.push(e.key))`)
  })
  after(async () => {
    // The exit command is answered before the program ends, with code 0.
    assert.equal(await app.invoke('lifecycle_exit'), null)
    assert.equal(await app.exitCode(), 0)
    await app.stopDriver()
  })

  test('window commands', async () => {
    assert.match(await app.invoke('window_webview_version'), /^\d+\.\d+\.\d+$/)
    for (const edge of ['southeast', '', 'Middle'])
      await assert.rejects(app.invoke('window_resize_drag', { edge }), { text: `no edge named ${edge}` })
    assert.equal(await app.invoke('window_resize_drag', { edge: 'SouthEast' }), true)
    // The drag ends where it began, so the window keeps its size for the tests after this one.
    xdotool('click', '1')
    for (let i = 0; i < 2; i++) assert.equal(await app.invoke('window_revealed'), null)
  })

  test('F1 and Ctrl+O reach the page as menu events; other keys as keys', async () => {
    xdotool('windowfocus', '--sync', id)
    // F1 held: one event, the repeats are swallowed.
    xdotool('keydown', 'F1', 'keydown', 'F1', 'keydown', 'F1', 'keyup', 'F1')
    // Ctrl+O last: the page answers it with the torrent open box, which takes the keys after it.
    xdotool('key', 'ctrl+F1', 'shift+F1', 'ctrl+shift+o', 'ctrl+alt+o', 'x', 'ctrl+o')
    await app.invoke('window_webview_version')
    const menu = await app.waitFor(async () => {
      const got = await app.events('menu')
      return got.length >= 4 ? got : null
    }, 'four menu events')
    await sleep(200)
    assert.deepEqual(
      (await app.events('menu')).map((m) => m.payload),
      ['help', 'help', 'help', 'open'],
    )
    assert.equal(menu[0].event, 'menu')
    // F1 asks the page for help: it opens the help address with the desktop's default program.
    await app.waitFor(() => app.opened().length >= 3, 'the help page to be opened')
    assert.match(app.opened()[0], /^https:\/\/docs\..+\/help$/)
    const keys = await app.execute('return keys')
    assert.ok(!keys.includes('F1'), keys.join())
    // Ctrl+Shift+O and Ctrl+Alt+O are no menu keys: the page gets them as keys.
    assert.ok(
      ['x', 'O', 'o'].every((k) => keys.includes(k)),
      keys.join(),
    )
    // The box Ctrl+O put up has the focus: Escape cancels it.
    const status = () => app.execute(`return document.querySelector('main p')?.textContent.trim()`)
    await app.waitFor(async () => (await status()) === 'File, Open\u2026: the box is up', 'the open box')
    await app.waitFor(async () => {
      xdotool('key', 'Escape')
      return (await status()) === 'File, Open\u2026: cancelled'
    }, 'the open box cancelled')
  })

  test('a close request hides the window and keeps the page', async () => {
    await app.execute('window.kept = 42')
    execFileSync(process.env.CLOSE_REQUEST, [id])
    await app.waitFor(
      async () => !(await app.invoke('plugin:window|is_visible', { label: 'main' })),
      'the window to hide',
    )
    assert.equal(await app.execute('return window.kept'), 42)
    await app.invoke('plugin:window|show', { label: 'main' })
    assert.equal(await app.invoke('plugin:window|is_visible', { label: 'main' }), true)
  })
})
