import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { tick_short } from '../lib/kestle'
import { useAssociations } from '../stores/associations'
import { useLogin } from '../stores/login'
import { useUpdate } from '../stores/update'
import { installedCopy, type Copy } from '../testing/installedCopy'
import type { Answer } from '../testing/fakeShell'
import SettingsPage from './SettingsPage.vue'

const settle = () => new Promise((resolve) => setTimeout(resolve, 10))
const sidecar = (version: string) =>
  JSON.stringify({ version, tick: Date.UTC(2030, 9, 20, 12), size: 1, sha256: 'c'.repeat(64) })
let pinia: Pinia
let copy: Copy
let app: App | undefined

// The Options view over the stores of a copy, started as start-up starts them.
async function open(settings: string, answers: Record<string, Answer | unknown> = {}, installed = true) {
  copy = await installedCopy(settings, { 'plugin:app|version': '0.1.0', ...answers }, { installed })
  await useAssociations().start(copy.paths)
  await useLogin().start(copy.paths, '--login')
  await useUpdate().start(copy.paths)
  await settle()
  copy.shell.calls.length = 0
  return view()
}

function view() {
  app?.unmount()
  document.body.replaceChildren()
  // Attached, as clicks on detached buttons change nothing.
  const root = document.body.appendChild(document.createElement('div'))
  app = createApp(SettingsPage).use(pinia)
  app.mount(root)
  const group = (legend: string) => {
    const set = [...root.querySelectorAll('fieldset')].find((f) =>
      f.querySelector('legend')!.textContent!.trim().startsWith(legend),
    )
    return set && [...set.querySelectorAll('input')].map((i) => [i.value, i.checked, set.disabled])
  }
  const click = (legend: string, value: string) =>
    [...root.querySelectorAll('fieldset')]
      .find((f) => f.querySelector('legend')!.textContent!.trim().startsWith(legend))!
      .querySelector<HTMLInputElement>(`input[value="${value}"]`)!
      .click()
  const button = () => root.querySelector<HTMLButtonElement>('button')
  const status = () => button()?.nextElementSibling?.textContent ?? null
  return { root, group, click, button, status }
}

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
})
afterEach(() => {
  app?.unmount()
  app = undefined
  vi.useRealTimers()
  copy.remove()
})

describe('SettingsPage', () => {
  test('in a copy that is not installed both groups show their values disabled, and there is no update block', async () => {
    const { root, group, button } = await open('[associations]\ndefault = "no"\n', {}, false)
    expect(root.querySelector('h1')!.textContent).toBe('Options')
    expect(group('Open .torrent files')).toEqual([
      ['yes', false, true],
      ['no', true, true],
      ['ask', false, true],
    ])
    expect(group('Run quillmar at startup')).toEqual([
      ['yes', false, true],
      ['no', true, true],
    ])
    expect(group('Appearance')!.every(([, , off]) => !off)).toBe(true)
    expect(button()).toBeNull()
    const legends = [...root.querySelectorAll('legend')].map((l) => l.textContent)
    expect(legends.map((l) => l!.replace(/\s+/g, ' ').trim())).toEqual([
      'Open .torrent files and magnet: links with quillmar',
      'Run quillmar at startup',
      'Appearance',
      'UI Font',
    ])
    expect(legends[3]).toBe('UI Font ')
    const fonts = [...root.querySelectorAll('fieldset')][3].querySelectorAll('label')
    expect([...fonts].slice(1).map((l) => l.textContent!.trim())).toEqual([
      'Inter, by Rasmus Andersson, cross-platform',
      'Verdana, vibing Windows XP',
    ])
    expect(fonts[1].querySelector('em')!.textContent).toBe('Inter')
  })

  test('choosing an appearance switches the theme before the file is written', async () => {
    const { click, group } = await open('')
    click('Appearance', 'dark')
    await settle()
    const names = copy.shell.names().filter((n) => n !== 'log_line')
    expect(names.indexOf('plugin:window|set_theme')).toBeLessThan(names.indexOf('disk_write'))
    expect(copy.shell.calls.find(([n]) => n === 'plugin:window|set_theme')![1]).toMatchObject({
      value: 'dark',
    })
    expect(copy.file()).toContain('mode = "dark"')
    expect(group('Appearance')).toEqual([
      ['light', false, false],
      ['dark', true, false],
      ['system', false, false],
    ])
  })

  test('a start-at-login entry the system holds off offers the link to its settings page', async () => {
    const { click, root } = await open('')
    copy.registry.seed(
      'Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run',
      'quillmar',
      [1],
    )
    click('Run quillmar at startup', 'yes')
    await settle()
    const link = root.querySelector('a')!
    expect(link.textContent).toBe('Confirm in Startup Apps')
    copy.shell.calls.length = 0
    link.click()
    expect(copy.shell.calls).toEqual([['process_open', { target: 'ms-settings:startupapps' }]])
  })

  test('after a check finds nothing newer the button rests until the view opens again', async () => {
    const { button, status } = await open('[update]\nautomatic = false\n', {
      net_get: () => sidecar('0.1.0'),
    })
    expect(button()!.textContent!.trim()).toBe('Check for Update')
    expect(status()).toBeNull()
    button()!.click()
    await settle()
    expect(copy.shell.names()).toContain('net_get')
    expect(button()!.disabled).toBe(true)
    expect(status()).toBe('quillmar 0.1.0 released 2030-Oct-20')
    const again = view()
    expect(again.button()!.disabled).toBe(false)
  })

  test('a newer version turns the button into the install', async () => {
    let version = '0.1.0'
    const { button } = await open('[update]\nautomatic = false\n', {
      net_get: (args: Record<string, unknown>) =>
        String(args.url).endsWith('.json') ? sidecar(version) : 'c'.repeat(64),
      disk_space: 2 ** 31,
      disk_rmtree: null,
      disk_allow_run: null,
      process_start: null,
    })
    version = '0.2.0'
    button()!.click()
    await settle()
    expect(button()!.textContent!.trim()).toBe('Update quillmar')
    expect(button()!.disabled).toBe(false)
    button()!.click()
    await settle()
    expect(copy.shell.names()).toContain('process_start')
    expect(button()!.disabled).toBe(true)
    expect(button()!.nextElementSibling!.textContent).toBe(
      'quillmar 0.2.0 released 2030-Oct-20, Downloading...',
    )
  })

  test('turning automatic checks on checks when one is due; turning them off checks nothing', async () => {
    const { root } = await open('[update]\nautomatic = false\n', { net_get: () => sidecar('0.1.0') })
    const box = root.querySelector<HTMLInputElement>('input[type=checkbox]')!
    expect(box.checked).toBe(false)
    expect(box.parentElement!.textContent).toBe(' Check automatically')
    box.click()
    await settle()
    expect(copy.file()).toContain('automatic = true')
    expect(copy.shell.names().filter((n) => n === 'net_get')).toHaveLength(1)
    box.click()
    await settle()
    expect(copy.file()).toContain('automatic = false')
    expect(copy.shell.names().filter((n) => n === 'net_get')).toHaveLength(1)
  })

  test('with nothing found the status says when the site was last asked', async () => {
    const tick = tick_short(Date.now() - 40000)
    const { status } = await open(`[update]\nautomatic = false\nlast = "${tick}"\n`)
    expect(status()).toBe('Last checked just now')
  })
})
