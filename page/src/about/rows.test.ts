import { expect, test } from 'vitest'
import { aboutRows, emptyAbout, type Ready } from './rows'

const values = {
  version: '0.1.0',
  pid: 4242,
  enginePid: 4243,
  shellVersion: '0.1.0',
  webViewVersion: '2.48.1',
}
const ready = { event: 'ready', libtorrent: '2.0.11', webtorrent: true, python: '3.13.1' }
const row = (given: typeof values, event: Ready, at: number) => aboutRows(given, event)[at][1]

test("the rows name the program, the engine, the web view, the runtime, the shell and the page's tools", () => {
  const rows = aboutRows(values, ready)
  expect(rows.slice(0, 5)).toEqual([
    ['quillmar', '0.1.0, pid 4242'],
    ['libtorrent', '2.0.11, with WebTorrent, pid 4243'],
    ['Web view', 'WebKit 2.48.1, WebKitGTK'],
    ['Python', '3.13.1'],
    ['Window shell', '0.1.0'],
  ])
  expect(rows.slice(5).map(([key]) => key)).toEqual(['Vite', 'Vue', 'Tailwind CSS'])
  for (const [, version] of rows.slice(5)) expect(version).toMatch(/^\d+\.\d+\.\d+/)
})

test.each<[string, typeof values, Ready, number, string]>([
  ['no ready event yet', values, null, 1, ''],
  ['no Python before ready', values, null, 3, ''],
  ['an engine that is not running', { ...values, enginePid: 0 }, ready, 1, '2.0.11, with WebTorrent'],
  ['WebTorrent off', values, { ...ready, webtorrent: false }, 1, '2.0.11, pid 4243'],
  ['WebTorrent without a version', values, { ...ready, libtorrent: '' }, 1, ''],
  ['no version for the program', { ...values, version: '' }, ready, 0, ''],
  ['no process id', { ...values, pid: 0 }, ready, 0, '0.1.0'],
  [
    'a web view that could not tell',
    { ...values, webViewVersion: 'could not tell, no' },
    ready,
    2,
    'WebKit could not tell, no, WebKitGTK',
  ],
  ['nothing asked yet', emptyAbout, null, 2, 'WebKit , WebKitGTK'],
])('%s', (_, given, event, at, want) => {
  expect(row(given, event, at)).toBe(want)
})
