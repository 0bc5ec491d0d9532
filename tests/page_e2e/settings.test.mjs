// Settings files the page cannot read, in the real program: start-up goes on to the window and the folder locks,
// a choice in Options still takes effect, and the file keeps every byte through the choice and the exit.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { before, describe, test } from 'node:test'

import { launch } from '../e2e/harness.mjs'
import { identifierOf } from './copies.mjs'

const unreadable = [
  [
    'not UTF-8, a folder written in Latin-1',
    Buffer.concat([
      Buffer.from('[downloads]\nfolders = ["~/T'),
      Buffer.from([0xe9]),
      Buffer.from('l\u00e9chargements"]\n[appearance]\nmode = "light"\n'),
    ]),
  ],
  [
    'nested 20,000 names deep under a key that holds a number',
    Buffer.from(`[appearance]\nmode = "light"\n[window.x${'.a'.repeat(20_000)}]\n`),
  ],
]

// The radio buttons of the group whose legend begins with the words: [value, checked].
const group = (app, legend) =>
  app.execute(
    `const set = [...document.querySelectorAll('fieldset')].find((f) => f.querySelector('legend').textContent.trim().startsWith(arguments[0]))
     return set ? [...set.querySelectorAll('input')].map((i) => [i.value, i.checked]) : null`,
    legend,
  )

describe('a settings file that cannot be read', () => {
  let identifier
  before(async () => {
    identifier = await identifierOf()
  })

  for (const [kind, bytes] of unreadable) {
    test(`${kind}: start-up goes on on factory settings and the file keeps its bytes`, async () => {
      const home = mkdtempSync(join(tmpdir(), 'e2e-settings-'))
      const data = join(home, '.local/share', identifier)
      mkdirSync(data, { recursive: true })
      const file = join(data, 'quillmar.toml')
      writeFileSync(file, bytes)
      // The factory download folder, present, so that the folder locks of the start-up's last step show.
      const downloads = join(home, 'Downloads/quillmar')
      mkdirSync(downloads, { recursive: true })

      const app = await launch({ home })
      await app.waitFor(() => app.invoke('plugin:window|is_visible', { label: 'main' }), 'the window')
      await app.waitFor(() => existsSync(join(downloads, '.quillmar/quillmar.lock')), 'the folder lock')

      await app.execute(`location.hash = '#/settings'`)
      await app.waitFor(() => group(app, 'Appearance'), 'the Options view')
      assert.deepEqual(
        (await group(app, 'Appearance')).find(([, checked]) => checked),
        ['system', true],
      )
      await app.execute(
        `[...document.querySelectorAll('fieldset')].find((f) => f.querySelector('legend').textContent.trim().startsWith('Appearance'))
           .querySelector('input[value="dark"]').click()`,
      )
      await app.waitFor(
        async () => (await app.execute(`return matchMedia('(prefers-color-scheme: dark)').matches`)) === true,
        'the dark theme',
      )
      assert.ok(readFileSync(file).equals(bytes), 'the file after the choice')

      await app.invoke('lifecycle_exit').catch(() => {})
      assert.equal(await app.exitCode(), 0)
      assert.ok(readFileSync(file).equals(bytes), 'the file after the exit')
      await app.stopDriver()
    })
  }
})
