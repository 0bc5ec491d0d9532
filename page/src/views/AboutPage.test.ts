import { beforeEach, expect, test } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { useIncoming } from '../stores/incoming'
import { installShell, refuse, type Answer } from '../testing/fakeShell'
import AboutPage from './AboutPage.vue'

const settle = () => new Promise((resolve) => setTimeout(resolve, 5))
let pinia: Pinia

async function open(answers: Record<string, Answer | unknown> = {}) {
  const shell = installShell({
    'plugin:app|version': '0.1.0',
    process_id: 4242,
    'plugin:app|shell_version': '0.1.0',
    window_webview_version: '2.48.1',
    engine_status: { running: true, pid: 4243 },
    process_open: null,
    ...answers,
  })
  const root = document.createElement('div')
  createApp(AboutPage).use(pinia).mount(root)
  await settle()
  const rows = () => [...root.querySelectorAll('dd')].map((d) => d.textContent)
  return { shell, root, rows }
}

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
})

test("asks in order and fills the rows; the engine's words come with its ready event", async () => {
  const { shell, root, rows } = await open()
  expect(shell.names()).toEqual([
    'plugin:app|version',
    'process_id',
    'plugin:app|shell_version',
    'window_webview_version',
    'engine_status',
  ])
  expect(rows().slice(0, 5)).toEqual(['0.1.0, pid 4242', '', 'WebKit 2.48.1, WebKitGTK', '', '0.1.0'])
  useIncoming().ready = { event: 'ready', libtorrent: 'stand-in', webtorrent: false, python: 'none' }
  await nextTick()
  expect(rows()[1]).toBe('stand-in, pid 4243')
  expect(rows()[3]).toBe('none')
  expect([...root.querySelectorAll('dt')].map((d) => d.textContent)[0]).toBe('quillmar')
  // The engine is asked only when the view opens.
  expect(shell.names().filter((n) => n === 'engine_status')).toHaveLength(1)
})

test('a failing request leaves the rows after it empty; the web view says why it could not tell', async () => {
  const failed = await open({ process_id: refuse('no pid') })
  expect(failed.shell.names()).toEqual(['plugin:app|version', 'process_id'])
  expect(failed.rows().slice(0, 3)).toEqual(['0.1.0', '', 'WebKit , WebKitGTK'])

  const untold = await open({
    window_webview_version: refuse('window: gone'),
    engine_status: { running: false, pid: 0 },
  })
  useIncoming().ready = { event: 'ready', libtorrent: 'stand-in' }
  await nextTick()
  expect(untold.rows().slice(1, 3)).toEqual(['stand-in', 'WebKit could not tell, window: gone, WebKitGTK'])
})

test('the site link opens in the browser without leaving the page, below it the name and the mark', async () => {
  const { shell, root } = await open()
  const link = root.querySelector('a')!
  expect(link.textContent).toBe('https://quillmar.example')
  shell.calls.length = 0
  link.click()
  expect(shell.calls).toEqual([['process_open', { target: 'https://quillmar.example' }]])
  const heading = root.querySelector('h1')!
  expect(heading.className).toBe('font-brand text-brand font-semibold text-title')
  const mark = root.querySelector('img')!
  expect(mark.getAttribute('alt')).toBe('')
  expect(mark.getAttribute('src')).toMatch(/^data:image\/svg\+xml,/)
})
