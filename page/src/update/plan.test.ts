import { describe, expect, test } from 'vitest'
import type { Paths } from '../native/types'
import { isDue, nextCheckAt, spaceOutcome, statusLine, workPlaces } from './plan'

const now = Date.UTC(2030, 9, 22, 18, 30)

test.each<[string, boolean, string, boolean]>([
  ['off', false, '', false],
  ['off even when overdue', false, '2030', false],
  ['blank next', true, '', true],
  ['unreadable next', true, '2030oct22.1800', true],
  ['next passed', true, '2030oct22.18', true],
  ['next now', true, '2030oct22.1830', true],
  ['next to come', true, '2031mar', false],
])('isDue: %s', (_, automatic, next, want) => {
  expect(isDue({ automatic, next }, now)).toBe(want)
})

test('the next check falls 24 to 48 hours on, to the millisecond', () => {
  expect(nextCheckAt(now, 0) - now).toBe(86400000)
  expect(nextCheckAt(now, 0.5) - now).toBe(129600000)
  expect(nextCheckAt(now, 0.9999999999) - now).toBe(172800000)
  expect(Number.isInteger(nextCheckAt(now, 1 / 3))).toBe(true)
})

test.each([
  [
    '/home/ana/.local/share/example.quillmar',
    '/home/ana/.local/share/example.quillmar/update',
    '/quillmar.exe',
  ],
  [
    'C:\\Users\\ana\\AppData\\Roaming\\quillmar',
    'C:\\Users\\ana\\AppData\\Roaming\\quillmar\\update',
    '\\quillmar.exe',
  ],
])('the work folder of %s', (data, work, name) => {
  expect(workPlaces({ data } as Paths)).toEqual({ work, download: work + name })
})

test.each([
  [1073741824, ''],
  [1073741823, '1023 MB free, under updateSpace'],
  [0, '0 bytes free, under updateSpace'],
])('%i free bytes: "%s"', (free, want) => {
  expect(spaceOutcome(free)).toBe(want)
})

describe('statusLine', () => {
  const found = { version: '0.2.0', tick: Date.UTC(2030, 9, 22, 12), size: 1, sha256: '' }
  test.each<[string, typeof found | null, boolean, string, string]>([
    ['a found version', found, false, '', 'quillmar 0.2.0 released 2030-Oct-22'],
    ['one downloading', found, true, '2030', 'quillmar 0.2.0 released 2030-Oct-22, Downloading...'],
    ['a check 40 seconds ago', null, false, '2030oct22.1829.20000', 'Last checked just now'],
    ['a check three days ago', null, false, '2030oct19.1830', 'Last checked 3 days ago'],
    ['nothing yet', null, false, '', ''],
    ['an unreadable last check', null, false, 'soon', ''],
  ])('%s', (_, given, installing, last, want) => {
    expect(statusLine(given, installing, last, now)).toBe(want)
  })
})
