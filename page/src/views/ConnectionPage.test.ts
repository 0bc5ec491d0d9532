import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { createPinia } from 'pinia'
import ConnectionPage from './ConnectionPage.vue'
import { installShell, refuse, type FakeShell } from '../testing/fakeShell'

const unreachable = refuse('Network is unreachable (os error 101)')
const NET = [
  'net_get',
  'net_local',
  'net_resolve',
  'net_stun',
  'net_natpmp',
  'net_pcp_announce',
  'net_interfaces',
  'firewall_profiles',
  'firewall_rules',
  'net_upnp_search',
]

let app: App
let root: HTMLElement
let shell: FakeShell

beforeEach(() => {
  vi.useFakeTimers()
  shell = installShell({
    ...Object.fromEntries(NET.map((name) => [name, unreachable])),
    'plugin:app|version': '0.1.0',
    paths_status: { executable: '/opt/quillmar/quillmar' },
    engine_status: { path: '/opt/quillmar/quillmar-engine/quillmar-engine' },
    engine_take: { items: [], dropped: 0 },
  })
  root = document.createElement('div')
  app = createApp(ConnectionPage).use(createPinia())
  app.mount(root)
})
afterEach(() => {
  app.unmount()
  vi.useRealTimers()
})

const button = (label: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement
const values = () =>
  Object.fromEntries(
    [...root.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling?.textContent]),
  )
const sticks = () => shell.calls.filter(([name]) => name === 'log_stick').map(([, args]) => String(args.text))

test('before any check: twenty empty check rows, the session rows, and the panel stuck a second later', async () => {
  const labels = [...root.querySelectorAll('dt')].map((dt) => dt.textContent)
  expect(labels).toHaveLength(28)
  expect(labels.slice(18, 21)).toEqual(['Router speaks', 'Carrier-grade NAT', 'Torrent file'])
  expect(values()).toMatchObject({
    'Local IPv4 address': '',
    'Torrent file': 'none',
    Session: 'stopped',
    Alerts: '',
  })
  await vi.advanceTimersByTimeAsync(999)
  expect(sticks()).toEqual([])
  await vi.advanceTimersByTimeAsync(1)
  expect(sticks()).toHaveLength(1)
  expect(sticks()[0]).toMatch(
    /^Local IPv4 address: \n.*\nTorrent file: none\nInfo-hash: \nSession: stopped\n/s,
  )
  expect(sticks()[0].endsWith('Alerts: \n\n')).toBe(true)
})

test('Start and Stop swap at once, and the session writes into the log', async () => {
  expect([button('Start').disabled, button('Stop').disabled]).toEqual([false, true])
  button('Start').click()
  await nextTick()
  expect([button('Start').disabled, button('Stop').disabled]).toEqual([true, false])
  expect(root.querySelector('textarea')!.value).toMatch(/, session on port \d+$/)
  button('Stop').click()
  await nextTick()
  expect([button('Start').disabled, button('Stop').disabled]).toEqual([false, true])
  expect(values().Session).toMatch(/^stopped, last on port \d+$/)
  const lines = shell.calls
    .filter(([name]) => name === 'engine_send')
    .map(([, args]) => JSON.parse(String(args.line)))
  expect(lines.map((l) => l.command)).toEqual(['session', 'poll', 'stop'])
})

test('Check is disabled while it runs, then the table and the log show its record', async () => {
  button('Check').click()
  await nextTick()
  expect(button('Check').disabled).toBe(true)
  await vi.advanceTimersByTimeAsync(100)
  expect(button('Check').disabled).toBe(false)
  expect(values()).toMatchObject({
    'Local IPv4 address': 'none',
    'NAT-PMP': 'none, no IPv4 gateway to ask',
    Interfaces: 'unknown',
    Firewall: 'unknown',
  })
  const log = root.querySelector('textarea')!.value
  expect(log).toMatch(/^\d{4}[a-z]{3}\d+ .*, quillmar 0\.1\.0 on Linux\nroute to 192\.0\.2\.1 /)
  await vi.advanceTimersByTimeAsync(1000)
  expect(sticks().at(-1)).toContain(`\n\n${log}`)
  expect(sticks().at(-1)).toContain('\nNAT-PMP: none, no IPv4 gateway to ask\n')
})

test('Copy puts the stick text on the clipboard and says Copied for a second and a half', async () => {
  const written: string[] = []
  let refuseWrite = false
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: (text: string) =>
        refuseWrite ? Promise.reject(new Error('denied')) : (written.push(text), Promise.resolve()),
    },
  })
  await vi.advanceTimersByTimeAsync(1000)
  button('Copy').click()
  await vi.advanceTimersByTimeAsync(0)
  expect(written).toEqual([sticks()[0]])
  expect(button('Copied')).toBeDefined()
  await vi.advanceTimersByTimeAsync(1499)
  expect(button('Copied')).toBeDefined()
  await vi.advanceTimersByTimeAsync(1)
  expect(button('Copy')).toBeDefined()
  refuseWrite = true
  button('Copy').click()
  await vi.advanceTimersByTimeAsync(0)
  expect(button('Copy')).toBeDefined()
})
