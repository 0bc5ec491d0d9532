import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import HomePage from './HomePage.vue'
import { boxes } from '../stores/boxes'
import { useSettings } from '../stores/settings'
import { windowEvents } from '../stores/window'
import { testPaths } from '../testing/paths'
import { installShell, refuse, type Answer, type FakeShell } from '../testing/fakeShell'

let app: App
let root: HTMLElement
let pinia: Pinia
let shell: FakeShell

// The first downloads folder exists, so preparing it takes its lock; the window is neither maximized nor fullscreen.
function mount(answers: Record<string, Answer | unknown> = {}) {
  shell = installShell({
    'plugin:window|is_maximized': false,
    'plugin:window|is_fullscreen': false,
    'plugin:path|resolve_directory': '/home/u/Downloads',
    disk_stat: { is_dir: true },
    lock_take: 'held',
    ...answers,
  })
  pinia = createPinia()
  setActivePinia(pinia)
  useSettings().paths = testPaths()
  root = document.createElement('div')
  app = createApp(HomePage).use(pinia)
  app.mount(root)
}

const texts = (selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent?.trim())
const button = (text: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!
const settle = async () => {
  for (let i = 0; i < 200; i++) await Promise.resolve()
  await nextTick()
}

afterEach(() => {
  app.unmount()
  vi.useRealTimers()
})

test('heading, prepare button, the six boxes in order and the empty box status', async () => {
  mount()
  await settle()
  expect(texts('h1')).toEqual(['quillmar'])
  expect(texts('button')).toEqual(['Prepare download folder', ...boxes.map((box) => box.label)])
  expect(texts('p')).toEqual(['No box yet'])
})

test('a box button shows what was chosen, and the status outlives the view', async () => {
  mount({ dialog_open: ['/home/u/Downloads/a', '/home/u/Downloads/b'] })
  button('Choose folders').click()
  await vi.waitFor(() =>
    expect(texts('p')).toEqual(['Choose folders: chose /home/u/Downloads/a, /home/u/Downloads/b']),
  )
  app.unmount()
  app = createApp(HomePage).use(pinia)
  app.mount(root)
  await settle()
  expect(texts('p')).toEqual(['Choose folders: chose /home/u/Downloads/a, /home/u/Downloads/b'])
})

describe('the prepare button', () => {
  beforeEach(() => vi.useFakeTimers())

  test('prepares the first folder, reads "Prepared" for 1.5 s, and a second press does not hold it', async () => {
    mount()
    button('Prepare download folder').click()
    await settle()
    expect(texts('button')[0]).toBe('Prepared')
    expect(shell.calls.filter(([n]) => n === 'lock_take')).toEqual([
      ['lock_take', { path: '/home/u/Downloads/quillmar/.quillmar/quillmar.lock' }],
    ])
    expect(shell.calls.at(-1)).toEqual([
      'engine_send',
      { line: '{"command":"folders","folders":["/home/u/Downloads/quillmar"]}' },
    ])
    vi.advanceTimersByTime(1000)
    button('Prepared').click()
    await settle()
    vi.advanceTimersByTime(500)
    await nextTick()
    expect(texts('button')[0]).toBe('Prepare download folder')
    vi.advanceTimersByTime(1000)
    await nextTick()
    expect(texts('button')[0]).toBe('Prepare download folder')
  })

  test('with no downloads folder it does nothing', async () => {
    mount()
    useSettings().settings.downloads.folders = []
    const before = shell.calls.length
    button('Prepare download folder').click()
    await settle()
    expect(shell.calls.length).toBe(before)
    expect(texts('button')[0]).toBe('Prepare download folder')
  })

  test('a refused folders line is logged under the engine, and the button still reads "Prepared"', async () => {
    mount({ engine_send: refuse('the engine is not running') })
    button('Prepare download folder').click()
    await settle()
    expect(shell.logged().at(-1)).toBe('engine: the engine is not running')
    expect(texts('button')[0]).toBe('Prepared')
  })
})

describe('the size grip', () => {
  test('is drawn while the window is plain, and hands a press to the system', async () => {
    mount()
    await settle()
    const grip = root.querySelector('svg')!
    expect(grip.querySelectorAll('circle')).toHaveLength(6)
    grip.dispatchEvent(new PointerEvent('pointerdown', { button: 0, isPrimary: true }))
    grip.dispatchEvent(new PointerEvent('pointerdown', { button: 2, isPrimary: true }))
    expect(shell.calls.filter(([n]) => n === 'window_resize_drag')).toEqual([
      ['window_resize_drag', { edge: 'SouthEast' }],
    ])
  })

  test('hides while maximized or fullscreen, reading the state again on every resize', async () => {
    const state = { maximized: true, fullscreen: false }
    mount({
      'plugin:window|is_maximized': () => state.maximized,
      'plugin:window|is_fullscreen': () => state.fullscreen,
    })
    await settle()
    expect(root.querySelector('svg')).toBeNull()
    state.maximized = false
    shell.emit(windowEvents.resized, { width: 800, height: 600 })
    await settle()
    expect(root.querySelector('svg')).not.toBeNull()
    state.fullscreen = true
    shell.emit(windowEvents.resized, { width: 1920, height: 1080 })
    await settle()
    expect(root.querySelector('svg')).toBeNull()
  })

  test('stops listening when unmounted', async () => {
    mount()
    await settle()
    expect(shell.handlers.get(windowEvents.resized)).toHaveLength(1)
    app.unmount()
    await settle()
    expect(shell.handlers.get(windowEvents.resized)).toEqual([])
    app = createApp({}).use(pinia)
  })
})
