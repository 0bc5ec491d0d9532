// @vitest-environment node
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, test } from 'vitest'
import {
  Data,
  EXCERPT_MAX,
  excerpt,
  has_tick,
  readShortTick,
  say_size,
  say_span,
  say_tick,
  tick_from_short,
  tick_short,
  tick_to_iso,
} from './kestle'

// The same vectors the native library is tested with.
const vectors = JSON.parse(
  readFileSync(resolve(import.meta.dirname, '../../../kestle/tests/tick_vectors.json'), 'utf8'),
)

describe('shared tick vectors', () => {
  test('has_tick', () => {
    for (const v of vectors.has_tick) expect(has_tick(v.tick), String(v.tick)).toBe(v.valid)
  })
  test('tick_to_iso', () => {
    for (const v of vectors.tick_to_iso) expect(tick_to_iso(v.tick)).toBe(v.iso)
  })
  test('say_tick', () => {
    for (const v of vectors.say_tick) expect(say_tick(v.tick, v.template), v.template).toBe(v.text)
  })
  test('refused ticks', () => {
    for (const tick of vectors.not_a_tick) expect(() => say_tick(tick, 'YYYY')).toThrow(`not a tick: ${tick}`)
  })
})

describe('ticks in the page', () => {
  test('has_tick refuses what is not a whole tick', () => {
    for (const value of [-1, 1.5, '0', NaN, null]) expect(has_tick(value), String(value)).toBe(false)
  })
  test('say_tick refusals', () => {
    expect(() => say_tick('x', 'YYYY')).toThrow('not a tick: x')
    expect(() => say_tick(0, 5)).toThrow('expected template text: 5')
  })
})

describe('compact ticks', () => {
  const at = (iso: string) => Date.parse(iso)
  test.each([
    ['2030-01-01T00:00:00.000Z', '2030'],
    ['2030-12-01T00:00:00.000Z', '2030dec'],
    ['2030-10-22T00:00:00.000Z', '2030oct22'],
    ['2030-10-22T18:00:00.000Z', '2030oct22.18'],
    ['2030-10-22T18:30:00.000Z', '2030oct22.1830'],
    ['2030-10-22T18:30:05.123Z', '2030oct22.1830.5123'],
    ['2030-01-05T00:00:00.000Z', '2030jan5'],
    ['2030-01-01T00:05:00.000Z', '2030jan1.0005'],
    ['1970-01-01T00:00:00.001Z', '1970jan1.0000.1'],
  ])('%s is %s and reads back', (iso, short) => {
    expect(tick_short(at(iso))).toBe(short)
    expect(tick_from_short(short)).toBe(at(iso))
  })

  test('every tick of a spread reads back from its short form', () => {
    for (let tick = 0; tick < 253402300800000; tick += 7919 * 86400013) {
      expect(tick_from_short(tick_short(tick))).toBe(tick)
    }
    expect(tick_from_short(tick_short(253402300799999))).toBe(253402300799999)
  })

  test('tick_short refuses what is not a tick, a fraction included', () => {
    for (const value of [-1, 1.5, 253402300800000, '0'])
      expect(() => tick_short(value), String(value)).toThrow(`not a tick: ${value}`)
  })

  test.each([
    '2030oct22.1800',
    '2030Oct22',
    '2030oct01',
    '2030feb30',
    '1969',
    '2030oct22.18.60000',
    '2030jan1',
    '2030.00',
    '2030oct22.18.0',
    '2030oct22.1830.5123.1',
    '',
  ])('%j is refused', (text) => {
    expect(() => tick_from_short(text)).toThrow(`not the short form of a tick: ${JSON.stringify(text)}`)
    expect(readShortTick(text)).toBe(false)
  })
})

test('say_size', () => {
  const cases: [number, string][] = [
    [0, '0 bytes'],
    [1, '1 byte'],
    [9999, '9999 bytes'],
    [10000, '9 KB'],
    [10238976, '9999 KB'],
    [1073741823, '1023 MB'],
    [Number.MAX_SAFE_INTEGER, '8191 TB'],
  ]
  for (const [count, words] of cases) expect(say_size(count)).toBe(words)
  for (const bad of [-1, 1.5, 2 ** 53]) expect(() => say_size(bad)).toThrow(`not a count: ${bad}`)
})

test('say_span', () => {
  const day = 86400000
  const cases: [number, string, string][] = [
    [1500, '#.# s', '1.5 s'],
    [65000, '#.# s', '65.0 s'],
    [0, '#.# s', '0.0 s'],
    [-1500, '#.# s', '-1.5 s'],
    [1999.9, '#.## s', '1.99 s'],
    [3600000, '#h #m', '1h 0m'],
    [0, '#h #m', '0m'],
    [-0, '#h #m', '0m'],
    [90061000, 'up #d, #h, #m and #s', 'up 1d, 1h, 1m and 1s'],
    [61000, 'up #d, #h, #m and #s', 'up 1m and 1s'],
    [day, '# days ago', '1 day ago'],
    [3 * day, '# days ago', '3 days ago'],
    [2629800000 + 3 * day, '#y #m #d', '1m 3d'],
    [31557600000 + 2629800000, '#y #m', '1y 1m'],
    [2 * 3600000, '# Hours', '2 Hours'],
    [3600000, '# HRS', '1 HR'],
    [1000, '#.# h and # s', '#.# h and 1 s'],
    [5, 'no slot here', 'no slot here'],
    [7000, '#x', '#x'],
  ]
  for (const [ms, template, want] of cases) expect(say_span(ms, template), template).toBe(want)
  expect(() => say_span('1', '#s')).toThrow('not a span of milliseconds: 1')
  expect(() => say_span(2 ** 60, '#s')).toThrow('not a span of milliseconds')
  expect(() => say_span(1, null)).toThrow('expected template text: null')
})

// The native excerpt's cases, and characters of every UTF-8 length.
describe('excerpt', () => {
  const full = 'a'.repeat(EXCERPT_MAX)
  test.each([
    ['', ''],
    [full, full],
    [full + 'b', full + '\u2026 (4097 bytes)'],
    // A cut that would fall inside the euro sign (three bytes) or the emoji (four) leaves it out whole.
    ['a'.repeat(EXCERPT_MAX - 1) + '\u20ac', 'a'.repeat(EXCERPT_MAX - 1) + '\u2026 (4098 bytes)'],
    ['a'.repeat(EXCERPT_MAX - 2) + '\u{1f600}', 'a'.repeat(EXCERPT_MAX - 2) + '\u2026 (4098 bytes)'],
    ['\u00e9'.repeat(EXCERPT_MAX / 2), '\u00e9'.repeat(EXCERPT_MAX / 2)],
    ['\u00e9'.repeat(EXCERPT_MAX / 2 + 1), '\u00e9'.repeat(EXCERPT_MAX / 2) + '\u2026 (4098 bytes)'],
    ['p'.repeat(10 << 20), 'p'.repeat(EXCERPT_MAX) + '\u2026 (10485760 bytes)'],
  ])('a text of %# gives its excerpt', (text, want) => {
    expect(excerpt(text)).toBe(want)
  })
})

describe('Data', () => {
  test('base16 both ways', () => {
    expect(new Data({ array: [0, 15, 16, 255] }).base16()).toBe('000f10ff')
    const data = new Data({ base16: '00ff7f' })
    expect([...data.array()]).toEqual([0, 255, 127])
    expect(data.size()).toBe(3)
  })
  test.each(['0', '00FF', 'zz', ' 00'])('base16 %j is refused', (text) => {
    expect(() => new Data({ base16: text })).toThrow(`not base16: ${JSON.stringify(text)}`)
  })
  test('an unknown source is refused', () => {
    expect(() => new Data({ hex: 'ab' } as never)).toThrow(
      'Data takes one of array, buffer, text, base16, base32, base62, base64, or random: {"hex":"ab"}',
    )
  })
})
