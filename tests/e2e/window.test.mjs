// The main window of the real program (QUILLMAR_PROGRAM): its commands, key rules, close request and exit. Keys
// and the close request come from the X server (xdotool, close_request), as a person's would.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { after, before, describe, test } from 'node:test'

import { launch } from './harness.mjs'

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
    const before = await app.invoke('plugin:window|inner_size', { label: 'main' })
    assert.equal(await app.invoke('window_resize_drag', { edge: 'SouthEast' }), true)
    // The drag follows the pointer until the button is let go, past the window's corner; a click that came
    // before the drag took the pointer ends nothing, so click until it has ended.
    await app.waitFor(async () => {
      app.xdotool('mousemove', '1000', '800', 'click', '1')
      const size = await app.invoke('plugin:window|inner_size', { label: 'main' })
      return size.width > before.width && size.height > before.height
    }, 'the drag to resize the window')
    // Back to its size for the tests after this one.
    await app.invoke('plugin:window|set_size', { label: 'main', value: { Physical: before } })
    for (let i = 0; i < 2; i++) assert.equal(await app.invoke('window_revealed'), null)
  })

  test('the desktop knows the window by the application identifier', async () => {
    // One identifier: the configuration document's, which the page carries too.
    const document = JSON.parse(readFileSync(new URL('../../page/src/config/app.json', import.meta.url)))
    assert.equal(await app.invoke('plugin:app|identifier'), document.identifier)
    const exactly = `^${document.identifier.replaceAll('.', '\\.')}$`
    const pid = String(await app.invoke('process_id'))
    // A search ends at an X error when another test's window goes away during its walk: it is tried again.
    const search = (part) => {
      try {
        return app.xdotool('search', '--all', '--onlyvisible', '--pid', pid, part, exactly)
      } catch {
        return null
      }
    }
    for (const part of ['--classname', '--class'])
      assert.equal(await app.waitFor(() => search(part)), id, part)
  })

  test('F1 and Ctrl+O reach the page as menu events; other keys as keys', async () => {
    await app.focus(id)
    // F1 held: one event, the repeats are swallowed.
    app.xdotool('keydown', 'F1', 'keydown', 'F1', 'keydown', 'F1', 'keyup', 'F1')
    // Ctrl+O last: the page answers it with the torrent open box, which takes the keys after it.
    app.xdotool('key', 'ctrl+F1', 'shift+F1', 'ctrl+shift+o', 'ctrl+alt+o', 'x', 'ctrl+o')
    await app.invoke('window_webview_version')
    // The keys reach the page in order: once Ctrl+O's event is there, every earlier key's is too.
    const menu = await app.waitFor(async () => {
      const got = await app.events('menu')
      return got.some((m) => m.payload === 'open') ? got : null
    }, 'the Ctrl+O menu event')
    assert.deepEqual(
      menu.map((m) => m.payload),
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
      app.xdotool('key', 'Escape')
      return (await status()) === 'File, Open\u2026: cancelled'
    }, 'the open box cancelled')
  })

  test('keys typed with no delay each count once', async () => {
    await app.focus(id)
    await app.execute(
      `window.plainF1 = 0; window.sentinel = false
       addEventListener('keydown', (e) => { if (e.key === 'F1' && !e.altKey) plainF1++; if (e.key === 'F2') sentinel = true })`,
    )
    const helps = async () => (await app.events('menu')).filter((m) => m.payload === 'help').length
    const before = await helps()
    // Alt+F1 goes on to the page and is handed back; the F1 right after it, often in the same millisecond, is
    // a stroke of its own. F2 comes last, through to the page.
    const rounds = 30
    app.xdotool('key', '--delay', '0', ...Array(rounds).fill(['alt+F1', 'F1']).flat(), 'F2')
    await app.waitFor(() => app.execute('return sentinel'), 'the last key to reach the page', 30000)
    await app.waitFor(async () => (await helps()) >= before + rounds, `${rounds} help events`, 30000)
    assert.equal((await helps()) - before, rounds)
    assert.equal(await app.execute('return plainF1'), 0, 'F1 reached the page as a plain key')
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

describe('the menus from the keyboard', () => {
  test('Alt and a letter open a menu whose items answer their own letters', async () => {
    const app = await launch()
    try {
      await app.waitFor(
        () => app.invoke('plugin:window|is_visible', { label: 'main' }),
        'the page to show the window',
      )
      await app.listen('menu')
      const id = await app.windowId()
      const chosen = async () => (await app.events('menu')).map((m) => m.payload)
      // The same menu twice: the menu took the letter's release, and its next press is a fresh one.
      const steps = [
        [['alt+h', 'a'], 'about'],
        [['alt+t', 'o'], 'settings'],
        [['alt+t', 'o'], 'settings'],
      ]
      for (const [i, [keys, item]] of steps.entries()) {
        await app.focus(id)
        app.xdotool('key', ...keys)
        await app.waitFor(async () => (await chosen()).length > i, `the ${item} item`)
      }
      assert.deepEqual(
        await chosen(),
        steps.map(([, item]) => item),
      )
      // Alt+F, then X: Exit, which ends the program.
      await app.focus(id)
      app.xdotool('key', 'alt+f', 'x')
      assert.equal(await app.exitCode(), 0)
    } finally {
      await app.stopDriver()
    }
  })
})
