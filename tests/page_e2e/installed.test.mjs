// An installed copy of the real program (QUILLMAR_PROGRAM and its engine folder copied into the per-user install
// folder) against its own registry store: the registration, the bar and its answers, start at login from the
// Options view, and the About view; then a copy that is not installed, which leaves the registry alone.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync, readlinkSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { after, before, describe, test } from 'node:test'

import { identifierOf, makeHome, pageLog, start } from './copies.mjs'

const other = '/usr/bin/other-client'
const runKey = 'Software\\Microsoft\\Windows\\CurrentVersion\\Run'
const approvalKey = 'Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run'
const names = ['.torrent', '.quillmar', 'magnet', 'quillmar']

// The pids of the processes running a program file.
function pidsOf(file) {
  return readdirSync('/proc')
    .filter((n) => /^\d+$/.test(n))
    .filter((n) => {
      try {
        return readlinkSync(`/proc/${n}/exe`) === file
      } catch {
        return false
      }
    })
    .map(Number)
}

const bar = (app) =>
  app.execute(`const nav = document.querySelector('nav'); const bar = nav && nav.previousElementSibling;
    return bar ? bar.querySelector('p').textContent.replace(/\\s+/g, ' ').trim() : null`)
const pressInBar = (app, words) =>
  app.execute(
    `[...document.querySelector('nav').previousElementSibling.querySelectorAll('button')]
      .find((b) => b.textContent.trim() === arguments[0]).click()`,
    words,
  )
// The radio buttons of the group whose legend begins with the words: [value, checked, disabled].
const group = (app, legend) =>
  app.execute(
    `const set = [...document.querySelectorAll('fieldset')].find((f) => f.querySelector('legend').textContent.trim().startsWith(arguments[0]))
     return set ? [...set.querySelectorAll('input')].map((i) => [i.value, i.checked, set.disabled]) : null`,
    legend,
  )
const choose = (app, legend, value) =>
  app.execute(
    `const set = [...document.querySelectorAll('fieldset')].find((f) => f.querySelector('legend').textContent.trim().startsWith(arguments[0]))
     set.querySelector('input[value="' + arguments[1] + '"]').click()`,
    legend,
    value,
  )
const get = (app, key, name) => app.invoke('registry_get', { root: 'user', key, name })
const opens = (app) => Promise.all(names.map((name) => app.invoke('registry_opens', { name })))
const focusGained = (app) => app.invoke('plugin:event|emit', { event: 'window:focus', payload: true })

let identifier
before(async () => {
  identifier = await identifierOf()
})

describe('an installed copy', () => {
  let app
  let place
  before(async () => {
    place = makeHome({
      installed: true,
      identifier,
      seed: [
        { key: 'Software\\Classes\\.torrent', name: '', text: 'other.torrent' },
        { key: 'Software\\Classes\\other.torrent\\shell\\open\\command', name: '', text: `"${other}" "%1"` },
        { key: approvalKey, name: 'quillmar', bytes: [3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
      ],
    })
    app = await start(place)
  })
  after(async () => {
    await app.invoke('lifecycle_exit').catch(() => {})
    await app.exitCode()
    await app.stopDriver()
  })

  test('registers itself, claims nothing, and asks in the bar while another program opens .torrent', async () => {
    await app.waitFor(() => bar(app), 'the association bar')
    assert.equal(await bar(app), 'Open .torrent files and magnet: links with quillmar?')
    assert.equal(
      await get(app, 'Software\\RegisteredApplications', 'quillmar'),
      'Software\\quillmar\\Capabilities',
    )
    const folder = dirname(place.exe)
    assert.equal(
      await get(app, 'Software\\Classes\\quillmar.torrent\\DefaultIcon', ''),
      `${folder}/torrent.ico,0`,
    )
    assert.equal(
      await get(app, 'Software\\Classes\\quillmar.url.magnet\\shell\\open\\command', ''),
      `"${place.exe}" "%1"`,
    )
    assert.equal(await get(app, 'Software\\Classes\\.torrent', ''), 'other.torrent')
    assert.deepEqual(await opens(app), [{ program: 'other.torrent', executable: other }, null, null, null])
    assert.equal(await get(app, runKey, 'quillmar'), null)
  })

  test('"Yes" claims all four and takes the bar down; "No" gives back only what is this program\'s', async () => {
    await app.waitFor(() => bar(app), 'the association bar')
    await pressInBar(app, 'Yes')
    await app.waitFor(async () => (await bar(app)) === null, 'the bar to go down')
    const mine = (await opens(app)).map((o) => o?.executable)
    assert.deepEqual(mine, [place.exe, place.exe, place.exe, place.exe])

    // Another program takes .quillmar; coming back to the window brings the bar up again.
    await app.invoke('registry_set', {
      key: 'Software\\Classes\\.quillmar',
      name: '',
      value: 'other.torrent',
    })
    await focusGained(app)
    await app.waitFor(() => bar(app), 'the bar after another program took .quillmar')
    await pressInBar(app, 'No')
    await app.waitFor(async () => (await bar(app)) === null, 'the bar to go down after "No"')
    await app.waitFor(async () => (await opens(app))[0] === null, 'the .torrent default given back')
    assert.deepEqual(await opens(app), [null, { program: 'other.torrent', executable: other }, null, null])
    assert.equal(await get(app, 'Software\\Classes\\.quillmar', ''), 'other.torrent')
    assert.equal(await get(app, 'Software\\Classes\\quillmar.torrent', ''), 'Torrent File')
    assert.equal(
      await get(app, 'Software\\RegisteredApplications', 'quillmar'),
      'Software\\quillmar\\Capabilities',
    )
    const lines = pageLog(place, 1)
    assert.ok(lines.includes('associations: the user chose no'), lines.join('\n'))
    assert.ok(lines.includes('associations: removed Software\\Classes\\.torrent (default)'))
    assert.ok(lines.includes('associations: removed Software\\Classes\\magnet'))
    assert.ok(!lines.some((l) => l.startsWith('associations: removed Software\\Classes\\.quillmar')))
  })

  test('start at login: yes writes the entry, no removes it, and an entry the system holds off reads "off"', async () => {
    await app.execute(`location.hash = '#/settings'`)
    await app.waitFor(() => group(app, 'Run quillmar at startup'), 'the Options view')
    assert.deepEqual(await group(app, 'Run quillmar at startup'), [
      ['yes', false, false],
      ['no', true, false],
    ])
    await choose(app, 'Run quillmar at startup', 'yes')
    await app.waitFor(async () => (await get(app, runKey, 'quillmar')) !== null, 'the Run value')
    assert.equal(await get(app, runKey, 'quillmar'), `"${place.exe}" --login`)
    // The seeded approval value has bit 0 set: the system holds the entry off, and the view says where to change it.
    const link = () =>
      app.execute(
        `return [...document.querySelectorAll('a')].map((a) => a.textContent.trim()).filter((t) => t.startsWith('Confirm'))`,
      )
    await app.waitFor(async () => (await link()).length === 1, 'the Startup Apps link')
    assert.deepEqual(await link(), ['Confirm in Startup Apps'])
    // The page says so in its log as it shows the link: the line may land a moment later.
    await app.waitFor(() => pageLog(place, 1).includes('login: the system now says off'), 'the log line')

    await choose(app, 'Run quillmar at startup', 'no')
    await app.waitFor(async () => (await get(app, runKey, 'quillmar')) === null, 'the Run value removed')
    await app.waitFor(async () => (await link()).length === 0, 'the link gone')
    assert.deepEqual(
      await app.invoke('registry_get_binary', { root: 'user', key: approvalKey, name: 'quillmar' }),
      [3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    )
  })

  test('each group of the Options view is as tall as its legend and choices, so the blocks stand one line apart', async () => {
    // Opened again after another view, as WebKit lays a fieldset out taller only then on some displays.
    await app.execute(`location.hash = '#/about'`)
    await app.waitFor(async () => (await group(app, 'UI Font')) === null, 'the About view')
    await app.execute(`location.hash = '#/settings'`)
    await app.waitFor(() => group(app, 'UI Font'), 'the Options view')
    const spare = await app.execute(
      `return [...document.querySelectorAll('fieldset')].map((f) => [
        f.querySelector('legend').textContent.trim(),
        f.getBoundingClientRect().bottom - f.lastElementChild.getBoundingClientRect().bottom,
      ])`,
    )
    assert.deepEqual(spare, [
      ['Open .torrent files and magnet: links with quillmar', 0],
      ['Run quillmar at startup', 0],
      ['Appearance', 0],
      ['UI Font', 0],
    ])
  })

  test('About names the program and the engine with their process ids', async () => {
    await app.execute(`location.hash = '#/about'`)
    const [pid] = pidsOf(place.exe)
    const [enginePid] = pidsOf(join(dirname(place.exe), 'quillmar-engine/quillmar-engine'))
    assert.ok(pid > 0 && enginePid > 0)
    const rows = () => app.execute(`return [...document.querySelectorAll('dd')].map((d) => d.textContent)`)
    await app.waitFor(async () => (await rows())[1]?.includes(', pid '), 'the engine row')
    const shown = await rows()
    assert.equal(shown[0], `0.1.0, pid ${pid}`)
    assert.match(shown[1], new RegExp(`, pid ${enginePid}$`))
  })

  test('a second start writes nothing new', async () => {
    await app.invoke('lifecycle_exit').catch(() => {})
    assert.equal(await app.exitCode(), 0)
    await app.stopDriver({ keepHome: true })
    const before = readFileSync(place.registry)
    const modified = statSync(place.registry).mtimeMs
    app = await start(place)
    await app.waitFor(() => pageLog(place, 2).some((l) => l.startsWith('associations: opens ')), 'the pass')
    await app.waitFor(
      () => pageLog(place, 2).some((l) => l.startsWith('login: the system says ')),
      'the read',
    )
    const lines = pageLog(place, 2)
    assert.deepEqual(
      lines.filter((l) => / wrote | removed /.test(l)),
      [],
    )
    assert.ok(readFileSync(place.registry).equals(before))
    assert.equal(statSync(place.registry).mtimeMs, modified)
  })
})

describe('a copy that is not installed', () => {
  test('shows both groups disabled and no update block, and leaves the registry store as it was', async () => {
    const place = makeHome({
      installed: false,
      identifier,
      seed: [{ key: 'Software\\Classes\\.torrent', name: '', text: 'other.torrent' }],
    })
    const before = readFileSync(place.registry)
    const modified = statSync(place.registry).mtimeMs
    const app = await start(place)
    await app.waitFor(() => pageLog(place, 1).some((l) => l.startsWith('downloads: ')), 'start-up')
    await app.execute(`location.hash = '#/settings'`)
    await app.waitFor(() => group(app, 'Appearance'), 'the Options view')
    assert.deepEqual(await group(app, 'Open .torrent files'), [
      ['yes', false, true],
      ['no', false, true],
      ['ask', true, true],
    ])
    assert.deepEqual(await group(app, 'Run quillmar at startup'), [
      ['yes', false, true],
      ['no', true, true],
    ])
    assert.equal(
      await app.execute(
        `return [...document.querySelectorAll('button')].some((b) => /Check|Update/.test(b.textContent))`,
      ),
      false,
    )
    assert.equal(await bar(app), null)
    await app.invoke('lifecycle_exit').catch(() => {})
    await app.exitCode()
    assert.deepEqual(
      pageLog(place, 1).filter((l) => /^(associations|login|update): /.test(l)),
      [],
    )
    assert.ok(readFileSync(place.registry).equals(before))
    assert.equal(statSync(place.registry).mtimeMs, modified)
    await app.stopDriver()
  })
})
