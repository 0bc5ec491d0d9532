// Copies of the real program (QUILLMAR_PROGRAM) for the end-to-end tests: a home whose settings file turns the log
// on, a registry store of the test's own, and the program with its engine folder installed where this system
// installs it, or left where it was built.
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'

import { launch } from '../e2e/harness.mjs'

const program = process.env.QUILLMAR_PROGRAM

// The data folder is named after the identifier; a first copy tells it.
export async function identifierOf() {
  const first = await launch()
  const identifier = await first.invoke('plugin:app|identifier')
  await first.close()
  return identifier
}

// The registry store's own file form: values by key path, text as UTF-16 with its terminator, bytes as given.
export function storeText(values) {
  const root = { name: '', values: [], keys: [] }
  for (const { key, name, text, bytes } of values) {
    let node = root
    for (const part of key.split('\\')) {
      let next = node.keys.find((k) => k.name === part)
      if (!next) node.keys.push((next = { name: part, values: [], keys: [] }))
      node = next
    }
    const data = text !== undefined ? Buffer.from(text + '\0', 'utf16le') : Buffer.from(bytes)
    node.values.push({ name, type: text !== undefined ? 1 : 3, data: data.toString('hex') })
  }
  return JSON.stringify({ format: 'quillmar registry', version: 1, root }) + '\n'
}

export function makeHome({ identifier, installed, seed = [], settings = '' }) {
  const home = mkdtempSync(join(tmpdir(), 'e2e-copy-'))
  const data = join(home, '.local/share', identifier)
  mkdirSync(data, { recursive: true })
  writeFileSync(join(data, 'quillmar.toml'), `[log]\nrecord = true\n${settings}`)
  const registry = join(home, 'registry.json')
  writeFileSync(registry, storeText(seed))
  let exe = program
  if (installed) {
    const folder = join(home, '.local/share/quillmar')
    mkdirSync(folder, { recursive: true })
    cpSync(program, join(folder, 'quillmar'))
    cpSync(join(dirname(program), 'quillmar-engine'), join(folder, 'quillmar-engine'), { recursive: true })
    cpSync(join(dirname(program), 'torrent.ico'), join(folder, 'torrent.ico'))
    exe = join(folder, 'quillmar')
  }
  return { home, data, registry, exe, logs: join(home, 'quillmar-logs') }
}

export const start = (place) =>
  launch({ program: place.exe, home: place.home, env: { QUILLMAR_REGISTRY: place.registry } })

// The page's lines in the log of the given run of this home, the first run being 1.
export function pageLog(place, run) {
  const files = existsSync(place.logs)
    ? readdirSync(place.logs)
        .filter((f) => f.endsWith('.log'))
        .sort()
    : []
  if (files.length < run) return []
  return readFileSync(join(place.logs, files[run - 1]), 'utf8')
    .split('\n')
    .filter((l) => / page {2}/.test(l))
    .map((l) => l.replace(/^.* page {2}/, ''))
}
