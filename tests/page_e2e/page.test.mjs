// The page in the real program (QUILLMAR_PROGRAM) with the stand-in engine beside it: its start-up, its version
// line in the log, its navigation and the "menu" event.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'

import { launch } from '../e2e/harness.mjs'

// A home whose settings file turns the log on, in the data folder the program names after its identifier.
function homeWithLog(identifier) {
  const home = mkdtempSync(join(tmpdir(), 'e2e-page-'))
  const data = join(home, '.local/share', identifier)
  mkdirSync(data, { recursive: true })
  writeFileSync(join(data, 'quillmar.toml'), '[log]\nrecord = true\n')
  return home
}

const route = (app) => app.execute('return location.hash')
const navTexts = (app) =>
  app.execute(`return [...document.querySelectorAll('nav a')].map((a) => a.textContent.trim())`)
const boldLink = (app) =>
  app.execute(`return [...document.querySelectorAll('nav a')].filter((a) => getComputedStyle(a).fontWeight === '700')
    .map((a) => a.textContent.trim())`)

describe('page start-up', () => {
  let app
  let logs
  before(async () => {
    // The identifier names the data folder; ask a first copy for it.
    const first = await launch()
    const identifier = await first.invoke('plugin:app|identifier')
    await first.close()
    const home = homeWithLog(identifier)
    logs = join(home, 'quillmar-logs')
    app = await launch({ home })
    await app.waitFor(
      () => app.invoke('plugin:window|is_visible', { label: 'main' }),
      'the page to show the window',
    )
  })
  after(async () => {
    // The answer may lose the race with the program's end; the exit code tells.
    await app.invoke('lifecycle_exit').catch(() => {})
    assert.equal(await app.exitCode(), 0)
    await app.stopDriver()
  })

  test('the page logs its version line and the engine ready event', async () => {
    const text = await app.waitFor(() => {
      const files = existsSync(logs) ? readdirSync(logs).filter((f) => f.endsWith('.log')) : []
      const got = files.length === 1 ? readFileSync(join(logs, files[0]), 'utf8') : ''
      return got.includes('engine: ready') ? got : null
    }, 'the version line and the ready event in the log')
    const [file] = readdirSync(logs)
    const lines = text.split('\n').filter((l) => / page  /.test(l))
    const version = lines.findIndex((l) => l.includes(' quillmar 0.1.0 on '))
    assert.ok(version >= 0, text)
    assert.match(
      lines[version],
      new RegExp(
        `^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\d+ page  quillmar 0\\.1\\.0 on Windows, (installed|portable|not installed), ` +
          `at /.+, logging to ${join(logs, file).replaceAll('.', '\\.')}$`,
      ),
    )
    assert.match(
      text,
      /page  engine: ready, libtorrent stand-in, WebTorrent off, Python none, data folder \//,
    )
  })

  test('a view is preloaded and loaded on its first visit, and fonts only when text needs them', async () => {
    await app.execute(`location.hash = '#/'`)
    await app.execute(`window.violations = []
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective))`)
    const preloads = async () =>
      (
        await app.execute(
          `return [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => [new URL(l.href).pathname, l.as])`,
        )
      ).map(([path, as]) => path.replace(/-[\w-]{8}\.js$/, '') + (as ? ' ' + as : ''))
    const loaded = () =>
      app.execute(
        `return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family).sort()`,
      )
    assert.deepEqual(await preloads(), ['/assets/app'])
    await app.execute(`document.querySelector('nav a[href="#/about"]').click()`)
    await app.waitFor(async () => (await loaded()).includes('Jura'), 'the brand font for the About heading')
    assert.deepEqual(await preloads(), [
      '/assets/app',
      '/assets/AboutPage script',
      '/assets/KeyValues script',
    ])
    assert.deepEqual(await loaded(), ['Jura'])
    assert.deepEqual(await app.execute('return violations'), [])
  })

  test('the page titles the window and shows its navigation', async () => {
    assert.equal(await app.execute('return document.title'), 'quillmar')
    assert.deepEqual(await navTexts(app), ['Home', 'Connection', 'Options', 'About'])
    await app.execute(`location.hash = '#/'`)
    await app.waitFor(async () => (await boldLink(app)).join() === 'Home', 'the Home link to be current')
    await app.execute(`document.querySelector('nav a[href="#/about"]').click()`)
    await app.waitFor(async () => (await boldLink(app)).join() === 'About', 'the About link to be current')
    assert.equal(await route(app), '#/about')
  })

  test('the page follows the menu event', async () => {
    await app.execute(`location.hash = '#/about'`)
    await app.waitFor(async () => (await route(app)) === '#/about', 'the About view')
    // Ctrl+O is the native side's "open": the page goes home.
    await app.focus(await app.windowId())
    app.xdotool('key', 'ctrl+o')
    await app.waitFor(async () => (await route(app)) === '#/', 'the Home view after ctrl+o')
    // Any other payload names a route.
    await app.invoke('plugin:event|emit', { event: 'menu', payload: 'settings' })
    await app.waitFor(async () => (await route(app)) === '#/settings', 'the Options view')
    await app.invoke('plugin:event|emit', { event: 'menu', payload: 'about' })
    await app.waitFor(async () => (await boldLink(app)).join() === 'About', 'the About view')
  })
})
