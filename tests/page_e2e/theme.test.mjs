// The window's theme and the page's colours in the real program: the page's prefers-color-scheme and its paper
// colour agree with the theme the window has, from the settings' mode at start, from the system's preference (a
// settings portal on the test's own session bus) and from a change of that preference while the program runs.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, relative } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { fileURLToPath } from 'node:url'

import { launch } from '../e2e/harness.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const factory = readFileSync(join(here, '../../page/src/settings/factory.toml'), 'utf8')
const main = { label: 'main' }
const paper = { light: 'rgb(255, 255, 255)', dark: 'rgb(43, 43, 43)' }

// The portal serves "prefer dark" until told otherwise; it must own its name before any program asks.
function startPortal(scheme) {
  const portal = spawn(process.env.FAKE_PORTAL, [String(scheme)], { stdio: ['pipe', 'pipe', 'inherit'] })
  let said = ''
  portal.stdout.on('data', (chunk) => (said += chunk))
  const until = (line) =>
    new Promise((resolve, reject) => {
      const check = () =>
        said.includes(line)
          ? resolve()
          : portal.exitCode !== null
            ? reject(new Error('the portal ended'))
            : setTimeout(check, 20)
      check()
    })
  return {
    ready: until('ready\n'),
    async set(value) {
      portal.stdin.write(`${value}\n`)
      await until(`set ${value}\n`)
    },
    stop: () => portal.kill('SIGTERM'),
  }
}

describe('theme', () => {
  let portal
  let settingsIn
  before(async () => {
    portal = startPortal(1)
    await portal.ready
  })
  after(() => portal.stop())

  // The theme the window reports, and the scheme and paper colour the page has.
  const looks = (app) =>
    app.execute(`return [matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light',
      getComputedStyle(document.body).backgroundColor]`)
  async function agreeOn(app, theme) {
    await app.waitFor(async () => {
      const [scheme, colour] = await looks(app)
      return (
        scheme === theme &&
        colour === paper[theme] &&
        (await app.invoke('plugin:window|theme', main)) === theme
      )
    }, `the window and the page ${theme}`)
  }

  test('"system" follows the system, at start and when it changes; "light" and "dark" hold against it', async () => {
    const app = await launch()
    settingsIn = relative(app.home, (await app.invoke('paths_status')).settings)
    await app.waitFor(() => app.invoke('plugin:window|is_visible', main), 'the page to show the window')
    await agreeOn(app, 'dark')
    await portal.set(2)
    await agreeOn(app, 'light')
    await app.invoke('plugin:window|set_theme', { ...main, value: 'dark' })
    await agreeOn(app, 'dark')
    await portal.set(1)
    await app.invoke('plugin:window|set_theme', { ...main, value: 'light' })
    await agreeOn(app, 'light')
    await app.invoke('plugin:window|set_theme', { ...main, value: null })
    await agreeOn(app, 'dark')
    await app.invoke('lifecycle_exit').catch(() => {})
    await app.exitCode()
    await app.stopDriver()
  })

  test('the settings mode "light" keeps the window light while the system prefers dark', async () => {
    const home = mkdtempSync(join(tmpdir(), 'e2e-theme-'))
    mkdirSync(dirname(join(home, settingsIn)), { recursive: true })
    writeFileSync(join(home, settingsIn), factory.replace('mode = "system"', 'mode = "light"'))
    const app = await launch({ home })
    await app.waitFor(() => app.invoke('plugin:window|is_visible', main), 'the page to show the window')
    await agreeOn(app, 'light')
    await app.invoke('lifecycle_exit').catch(() => {})
    await app.exitCode()
    await app.stopDriver()
  })

  // Both are read before the window shows: a read that waited on a pipe would keep it hidden for good.
  test('a settings file and a registry store that are named pipes hold nothing up, and stay pipes', async () => {
    const home = mkdtempSync(join(tmpdir(), 'e2e-theme-'))
    const settings = join(home, settingsIn)
    const registry = join(home, '.config/quillmar/registry.json')
    for (const pipe of [settings, registry]) {
      mkdirSync(dirname(pipe), { recursive: true })
      execFileSync('mkfifo', [pipe])
    }
    const app = await launch({ home })
    await app.waitFor(() => app.invoke('plugin:window|is_visible', main), 'the page to show the window')
    await agreeOn(app, 'dark')
    await app.invoke('lifecycle_exit').catch(() => {})
    await app.exitCode()
    for (const pipe of [settings, registry]) assert.ok(statSync(pipe).isFIFO(), pipe)
    await app.stopDriver()
  })
})
