// One association pass of an installed copy of the real program against the real registry store: a pass with
// nothing to change (as on every return to the window), and a full first pass that writes the whole registration.
// Each pass is timed from its first log line to its last, as the program's log stamps them (to the millisecond).
// A return to the window also queues the start-at-login read, which runs beside the pass as it does in use.
//   xvfb-run -a dbus-run-session -- env QUILLMAR_PROGRAM=build/quillmar node bench/associations_bench.mjs [PASSES]
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'

import { launch } from '../tests/e2e/harness.mjs'

const program = process.env.QUILLMAR_PROGRAM
const passes = Number(process.argv[2] ?? 25)

// The data folder is named after the identifier; ask a first copy for it.
const first = await launch()
const identifier = await first.invoke('plugin:app|identifier')
await first.close()

const home = mkdtempSync(join(tmpdir(), 'bench-associations-'))
const data = join(home, '.local/share', identifier)
mkdirSync(data, { recursive: true })
writeFileSync(join(data, 'quillmar.toml'), '[log]\nrecord = true\n')
const folder = join(home, '.local/share/quillmar')
mkdirSync(folder, { recursive: true })
cpSync(program, join(folder, 'quillmar'))
cpSync(join(dirname(program), 'quillmar-engine'), join(folder, 'quillmar-engine'), { recursive: true })
const logs = join(home, 'quillmar-logs')
const registry = join(home, 'registry.json')

// Milliseconds of the day of each pass in the log, from its "pass" line to its "opens" line.
function passTimes() {
  const file = existsSync(logs) ? readdirSync(logs).find((f) => f.endsWith('.log')) : undefined
  if (!file) return []
  const at = (line) => {
    const [h, m, s] = line.slice(0, 12).split(':')
    return (Number(h) * 60 + Number(m)) * 60000 + Number(s) * 1000
  }
  const times = []
  let start = null
  for (const line of readFileSync(join(logs, file), 'utf8').split('\n')) {
    if (/ page {2}associations: pass, /.test(line)) start = at(line)
    else if (/ page {2}associations: opens /.test(line) && start !== null) {
      times.push(at(line) - start)
      start = null
    }
  }
  return times
}

const app = await launch({ program: join(folder, 'quillmar'), home, env: { QUILLMAR_REGISTRY: registry } })
await app.waitFor(() => passTimes().length > 0, 'the pass at start-up', 30000)
const firstStart = passTimes()[0]

// The time of the pass that a return to the window brings.
async function passOnReturn() {
  const before = passTimes().length
  await app.invoke('plugin:event|emit', { event: 'window:focus', payload: true })
  await app.waitFor(() => passTimes().length > before, 'the pass', 30000)
  return passTimes()[before]
}

// Nothing changed since the last pass.
const unchanged = []
for (let i = 0; i < passes; i++) unchanged.push(await passOnReturn())

// The whole registration gone, as before a first start.
const full = []
for (let i = 0; i < passes; i++) {
  await app.invoke('registry_delete_key', { key: 'Software' })
  full.push(await passOnReturn())
}
// The floor under every pass: one round trip of a command that does nothing, as the page makes it, taken over
// runs of 200 since the page's clock is coarse.
const roundTrip = await app.executeAsync(`const done = arguments[0];
  (async () => {
    const runs = []
    for (let run = 0; run < 9; run++) {
      const start = performance.now()
      for (let i = 0; i < 200; i++) await window.__shell.invoke('process_id', {})
      runs.push((performance.now() - start) / 200)
    }
    done(runs.sort((a, b) => a - b)[4])
  })()`)
await app.invoke('lifecycle_exit').catch(() => {})
await app.exitCode()
await app.stopDriver()

const say = (name, times) => {
  const sorted = [...times].sort((a, b) => a - b)
  console.log(
    `${name}: median ${sorted[sorted.length >> 1]} ms (min ${sorted[0]}, max ${sorted.at(-1)}, ${sorted.length} passes)`,
  )
}
console.log(`registry store: ${registry}`)
console.log(`first pass at start-up: ${firstStart} ms`)
console.log(
  `one command's round trip through the bridge: median ${roundTrip.toFixed(2)} ms (a pass makes 32)`,
)
say('pass with nothing to change', unchanged)
say('full first pass', full)
