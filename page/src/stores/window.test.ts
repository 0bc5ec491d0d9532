import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { Monitor } from '../native/types'
import { testPaths } from '../testing/paths'
import { installShell, refuse, type Answer, type FakeShell } from '../testing/fakeShell'
import { useSettings } from './settings'
import { useWindow, windowEvents } from './window'

const monitor = (x: number, y: number, width: number, height: number, scaleFactor = 1): Monitor => ({
  name: '',
  scaleFactor,
  position: { x, y },
  size: { width, height },
})
const primary = monitor(0, 0, 1920, 1080)
const second = monitor(1920, 0, 2560, 1440, 1.25)

// A visible, plain window on the second monitor.
const windowAnswers = (overrides: Record<string, Answer | unknown> = {}) => ({
  'plugin:window|available_monitors': [primary, second],
  'plugin:window|primary_monitor': primary,
  'plugin:window|current_monitor': second,
  'plugin:window|is_visible': true,
  'plugin:window|is_minimized': false,
  'plugin:window|is_fullscreen': false,
  'plugin:window|is_maximized': false,
  'plugin:window|scale_factor': 1.25,
  'plugin:window|outer_position': { x: 2021, y: 125 },
  'plugin:window|inner_size': { width: 1000, height: 750 },
  ...overrides,
})

// The window operations and commands in order, with the arguments that matter.
const windowCalls = (shell: FakeShell) =>
  shell.calls
    .filter(([name]) => name.startsWith('plugin:window|') || name.startsWith('window_'))
    .map(([name, args]) => (args.value === undefined ? name : `${name} ${JSON.stringify(args.value)}`))
const held = (shell: FakeShell) =>
  shell.calls.filter(([n]) => n === 'desktop_exit_hold').map(([, a]) => a.text as string)
// A fresh place on the primary monitor, the random spot at its first corner.
const freshOnPrimary = [
  'plugin:window|primary_monitor',
  'plugin:window|set_position {"Physical":{"x":0,"y":0}}',
  'plugin:window|set_size {"Logical":{"width":1200,"height":540}}',
  'plugin:window|set_position {"Logical":{"x":240,"y":135}}',
]
const settle = () => new Promise((resolve) => setTimeout(resolve))

let loads: string[]
beforeEach(() => {
  setActivePinia(createPinia())
  vi.spyOn(Math, 'random').mockReturnValue(0)
  loads = []
  Object.defineProperty(document, 'fonts', {
    configurable: true,
    value: { load: (font: string) => (loads.push(font), Promise.resolve([])) },
  })
  delete document.documentElement.dataset.font
})
afterEach(() => vi.restoreAllMocks())

function withSettings(
  mode: string,
  change: (s: ReturnType<typeof useSettings>['settings']) => void = () => {},
) {
  const store = useSettings()
  store.paths = testPaths({ mode })
  change(store.settings)
  return store
}
const recorded = (s: ReturnType<typeof useSettings>['settings']) => {
  Object.assign(s.window, { x: 2000, y: 100, width: 1000, height: 600 })
  Object.assign(s.screen, { x: 1536, y: 0, width: 2048, height: 1152, scale: 125 })
}

describe('placeWindow', () => {
  test('factory settings: a fresh place on the primary monitor, themed, shown and revealed', async () => {
    const shell = installShell(windowAnswers())
    withSettings('installed')
    await useWindow().placeWindow(false)
    expect(windowCalls(shell)).toEqual([
      'plugin:window|available_monitors',
      ...freshOnPrimary,
      'plugin:window|set_theme null',
      'plugin:window|show',
      'window_revealed',
    ])
    expect(document.documentElement.dataset.font).toBe('system')
  })

  test('a recorded place on an unchanged second monitor goes back there, maximized before it shows', async () => {
    const shell = installShell(windowAnswers())
    withSettings('installed', (s) => {
      recorded(s)
      s.window.maximized = true
      s.appearance.mode = 'dark'
    })
    await useWindow().placeWindow(false)
    expect(windowCalls(shell)).toEqual([
      'plugin:window|available_monitors',
      'plugin:window|set_position {"Physical":{"x":1920,"y":0}}',
      'plugin:window|set_size {"Logical":{"width":1000,"height":600}}',
      'plugin:window|set_position {"Logical":{"x":2000,"y":100}}',
      'plugin:window|set_theme "dark"',
      'plugin:window|maximize',
      'plugin:window|show',
      'window_revealed',
    ])
  })

  test('a portable copy takes a fresh place and no maximize, whatever is recorded', async () => {
    const shell = installShell(windowAnswers())
    withSettings('portable', (s) => {
      recorded(s)
      s.window.maximized = true
    })
    await useWindow().placeWindow(false)
    expect(windowCalls(shell)).toEqual([
      ...freshOnPrimary,
      'plugin:window|set_theme null',
      'plugin:window|show',
      'window_revealed',
    ])
  })

  test('at login the window stays hidden and maximizes the first time it gains focus', async () => {
    const shell = installShell(windowAnswers())
    withSettings('installed', (s) => (s.window.maximized = true))
    await useWindow().placeWindow(true)
    expect(windowCalls(shell).slice(-2)).toEqual(['plugin:window|set_theme null', 'window_revealed'])
    const maximizes = () => windowCalls(shell).filter((c) => c === 'plugin:window|maximize').length
    await settle()
    shell.emit(windowEvents.focus, false)
    expect(maximizes()).toBe(0)
    shell.emit(windowEvents.focus, true)
    shell.emit(windowEvents.focus, true)
    expect(maximizes()).toBe(1)
    await settle()
    expect(shell.handlers.get(windowEvents.focus)).toEqual([])
  })

  test.each([
    [false, ['plugin:window|show', 'window_revealed']],
    [true, ['window_revealed']],
  ])(
    'a failing operation still themes, shows (at login %s) and reveals, then fails with its error',
    async (atLogin, last) => {
      const shell = installShell(windowAnswers({ 'plugin:window|set_size': refuse('no window') }))
      withSettings('installed', (s) => (s.appearance.mode = 'dark'))
      await expect(useWindow().placeWindow(atLogin)).rejects.toBe('no window')
      expect(windowCalls(shell).slice(-2 - last.length)).toEqual([
        'plugin:window|set_size {"Logical":{"width":1200,"height":540}}',
        'plugin:window|set_theme "dark"',
        ...last,
      ])
      expect(document.documentElement.dataset.font).toBe('system')
    },
  )

  test.each([
    [
      'the monitors cannot be told',
      'no display',
      { 'plugin:window|available_monitors': refuse('no display') },
    ],
    [
      'the window refuses the recorded place',
      'a coordinate is out of range',
      {
        'plugin:window|set_size': ({ value }: Record<string, unknown>) => {
          if ((value as { Logical: { width: number } }).Logical.width === 1000)
            throw 'a coordinate is out of range'
          return null
        },
      },
    ],
  ])('when %s, the window takes a fresh place and the failure is logged', async (_, error, overrides) => {
    const shell = installShell(windowAnswers(overrides))
    withSettings('installed', recorded)
    await expect(useWindow().placeWindow(false)).resolves.toBeUndefined()
    expect(shell.calls.filter(([name]) => name === 'log_line').map(([, args]) => args.text)).toEqual([
      `startup: the recorded window place was not restored: ${error}`,
    ])
    expect(windowCalls(shell).slice(-7)).toEqual([
      ...freshOnPrimary,
      'plugin:window|set_theme null',
      'plugin:window|show',
      'window_revealed',
    ])
  })

  test('a failing show still reveals', async () => {
    const shell = installShell(windowAnswers({ 'plugin:window|show': refuse('no window') }))
    withSettings('installed')
    await expect(useWindow().placeWindow(false)).rejects.toBe('no window')
    expect(windowCalls(shell).at(-1)).toBe('window_revealed')
  })

  test.each([
    ['system', []],
    ['inter', ['1em "Inter"', '1em "IBM Plex Mono"']],
    ['verdana', ['1em "IBM Plex Mono"']],
  ])('the font %s loads %j before the page takes it', async (font, faces) => {
    installShell(windowAnswers())
    withSettings('installed', (s) => (s.appearance.font = font))
    let fontWhenLoaded: string | undefined = 'not asked'
    Object.defineProperty(document, 'fonts', {
      configurable: true,
      value: {
        load: (face: string) => {
          loads.push(face)
          return new Promise((resolve) =>
            setTimeout(() => ((fontWhenLoaded = document.documentElement.dataset.font), resolve([]))),
          )
        },
      },
    })
    await useWindow().placeWindow(false)
    expect(loads).toEqual(faces)
    if (faces.length) expect(fontWhenLoaded).toBeUndefined()
    expect(document.documentElement.dataset.font).toBe(font)
  })
})

describe('recordPlace', () => {
  test('a plain window records its place in CSS pixels and its screen, held for exit', async () => {
    const shell = installShell(windowAnswers())
    const store = withSettings('installed')
    await useWindow().recordPlace()
    expect(store.settings.window).toEqual({ x: 1617, y: 100, width: 800, height: 600, maximized: false })
    expect(store.settings.screen).toEqual({ x: 1536, y: 0, width: 2048, height: 1152, scale: 125 })
    expect(held(shell)).toHaveLength(1)
    expect(held(shell)[0]).toContain('x         = 1617')
  })

  test.each([
    ['hidden', { 'plugin:window|is_visible': false }],
    ['minimized', { 'plugin:window|is_minimized': true }],
    ['fullscreen', { 'plugin:window|is_fullscreen': true }],
    ['on no monitor', { 'plugin:window|current_monitor': null }],
  ])('a window %s records nothing', async (_, answers) => {
    const shell = installShell(windowAnswers(answers))
    const store = withSettings('installed', recorded)
    const before = JSON.stringify(store.settings)
    await useWindow().recordPlace()
    expect(JSON.stringify(store.settings)).toBe(before)
    expect(held(shell)).toEqual([])
  })

  test('a maximized window records only that, keeping the place it is restored to', async () => {
    const shell = installShell(windowAnswers({ 'plugin:window|is_maximized': true }))
    const store = withSettings('installed', recorded)
    await useWindow().recordPlace()
    expect(store.settings.window).toEqual({ x: 2000, y: 100, width: 1000, height: 600, maximized: true })
    expect(held(shell)).toHaveLength(1)
  })
})

describe('trackWindow', () => {
  test('records now and on every move and resize; a close request saves', async () => {
    let x = 2021
    const shell = installShell(windowAnswers({ 'plugin:window|outer_position': () => ({ x, y: 125 }) }))
    const store = withSettings('installed')
    await useWindow().trackWindow()
    expect(store.settings.window.x).toBe(1617)
    x = 2521
    shell.emit(windowEvents.moved, { x, y: 125 })
    await vi.waitFor(() => expect(store.settings.window.x).toBe(2017))
    x = 2021
    shell.emit(windowEvents.resized, { width: 1000, height: 750 })
    await vi.waitFor(() => expect(store.settings.window.x).toBe(1617))
    expect(shell.names()).not.toContain('disk_write')
    shell.emit(windowEvents.closeRequested, null)
    await vi.waitFor(() => expect(shell.names()).toContain('disk_write'))
  })

  test('a portable copy records nothing, but still saves on a close request', async () => {
    const shell = installShell(windowAnswers())
    const store = withSettings('portable')
    await useWindow().trackWindow()
    shell.emit(windowEvents.moved, { x: 0, y: 0 })
    await settle()
    expect(store.settings.window.width).toBe(0)
    expect(windowCalls(shell)).toEqual([])
    store.settings.log.record = true
    shell.emit(windowEvents.closeRequested, null)
    await vi.waitFor(() => expect(shell.names()).toContain('disk_write'))
  })
})
