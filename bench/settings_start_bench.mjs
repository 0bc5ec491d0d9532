// The real program's start with a settings file full of problems, beside one with none: from the start of the
// process to the page's version line in its log (written once the settings are read and the log started) and to
// its last settings line, and what the settings lines cost the log. Each run has a fresh home; the kinds of file
// take turns.
//   xvfb-run -a dbus-run-session -- env QUILLMAR_PROGRAM=build/quillmar node bench/settings_start_bench.mjs [RUNS]
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const program = process.env.QUILLMAR_PROGRAM
const runs = Number(process.argv[2] ?? 5)
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

const logOn = '[log]\nrecord = true\n'
const kinds = [
  ['no problems', logOn],
  [
    '100,000 names that are not settings',
    logOn + Array.from({ length: 100_000 }, (_, i) => `k${i} = 1\n`).join(''),
  ],
  ['a bad value of 15 MB', `${logOn}[window]\nx = "${'p'.repeat(15 << 20)}"\n`],
]

function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'bench-settings-'))
  for (const folder of ['.local/share', '.config', '.cache', 'runtime'])
    mkdirSync(join(home, folder), { recursive: true, mode: 0o700 })
  return home
}

// Starts the program in its own process group, so that ending it also ends its engine.
function start(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  }
  return spawn(program, [], { env, stdio: 'ignore', detached: true })
}

async function stop(child) {
  const ended = new Promise((resolve) => child.once('exit', resolve))
  process.kill(-child.pid, 'SIGTERM')
  await ended
}

async function until(test, what) {
  for (const started = Date.now(); Date.now() - started < 120_000; await sleep(20)) {
    const found = test()
    if (found) return found
  }
  throw new Error(`no ${what} within two minutes`)
}

// The data folder is named after the program's identifier: a first run makes it.
async function dataFolderName() {
  const home = freshHome()
  const child = start(home)
  const share = join(home, '.local/share')
  const name = await until(
    () => readdirSync(share).find((f) => existsSync(join(share, f, 'quillmar.toml'))),
    'settings file',
  )
  await stop(child)
  rmSync(home, { recursive: true, force: true })
  return name
}

const dayMs = (date) =>
  ((date.getHours() * 60 + date.getMinutes()) * 60 + date.getSeconds()) * 1000 + date.getMilliseconds()
const stampMs = (line) => {
  const [h, m, s] = line.slice(0, 12).split(':')
  return ((Number(h) * 60 + Number(m)) * 60 + Number(s)) * 1000
}

async function runOnce(folder, text) {
  const home = freshHome()
  mkdirSync(join(home, '.local/share', folder))
  writeFileSync(join(home, '.local/share', folder, 'quillmar.toml'), text)
  const started = dayMs(new Date())
  const child = start(home)
  const logs = join(home, 'quillmar-logs')
  const read = () => {
    const file = existsSync(logs) && readdirSync(logs)[0]
    return file ? readFileSync(join(logs, file), 'utf8') : ''
  }
  await until(() => / page {2}/.test(read()), 'line from the page')
  // Lines the page sends may still be on their way: wait for the log to settle.
  let log = read()
  for (let again = ''; (await sleep(2000), (again = read())) !== log;) log = again
  await stop(child)
  rmSync(home, { recursive: true, force: true })
  const lines = log.split('\n').filter(Boolean)
  const version = lines.find((line) => / page {2}quillmar /.test(line))
  const settings = lines.filter((line) => / page {2}settings: /.test(line))
  return {
    // No version line when the settings lines took the log to its ceiling of lines.
    version: version ? stampMs(version) - started : Infinity,
    settings: settings.length ? stampMs(settings.at(-1)) - started : 0,
    settingsLines: settings.length,
    bytes: Buffer.byteLength(log),
    longest: Math.max(...lines.map((line) => Buffer.byteLength(line))),
  }
}

const folder = await dataFolderName()
const results = kinds.map(() => [])
for (let i = 0; i < runs; i++)
  for (const [k, [, text]] of kinds.entries()) results[k].push(await runOnce(folder, text))

const median = (values) => values.sort((a, b) => a - b)[values.length >> 1]
const columns = [
  ['version', 'to version line ms'],
  ['settings', 'to last settings line ms'],
  ['settingsLines', 'settings lines'],
  ['bytes', 'log bytes'],
  ['longest', 'longest line bytes'],
]
console.log(`median of ${runs} runs`.padEnd(38) + columns.map(([, title]) => title.padStart(26)).join(''))
for (const [k, [name]] of kinds.entries()) {
  const pick = (key) => median(results[k].map((r) => r[key]))
  console.log(name.padEnd(38) + columns.map(([key]) => String(pick(key)).padStart(26)).join(''))
}
