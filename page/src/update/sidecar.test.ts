import { describe, expect, test } from 'vitest'
import { isNewer, readSidecar } from './sidecar'

const sha = 'a'.repeat(64)
const good = { version: '0.2.0', tick: 1919100600000, size: 5242880, sha256: sha }
const body = (fields: unknown) => JSON.stringify(fields)

describe('readSidecar', () => {
  test('a sidecar with the four fields reads as its record, other fields ignored', () => {
    expect(readSidecar(body({ ...good, notes: 'x' }))).toEqual({ success: true, value: good })
  })

  test.each<[string, unknown, string]>([
    ['null', null, 'the sidecar has no version'],
    ['an empty object', {}, 'the sidecar has no version'],
    ['version 1.0', { ...good, version: '1.0' }, 'the sidecar has no version'],
    ['version v1.0.0', { ...good, version: 'v1.0.0' }, 'the sidecar has no version'],
    ['version 1.0.0 with a blank', { ...good, version: '1.0.0 ' }, 'the sidecar has no version'],
    ['a version number', { ...good, version: 2 }, 'the sidecar has no version'],
    ['a negative tick', { ...good, tick: -1 }, 'the sidecar has no tick'],
    ['a tick past 9999', { ...good, tick: 253402300800000 }, 'the sidecar has no tick'],
    ['a tick as text', { ...good, tick: '1919100600000' }, 'the sidecar has no tick'],
    ['size 0', { ...good, size: 0 }, 'the sidecar has no size, or one past updateLimit'],
    ['size 52428801', { ...good, size: 52428801 }, 'the sidecar has no size, or one past updateLimit'],
    ['size 1.5', { ...good, size: 1.5 }, 'the sidecar has no size, or one past updateLimit'],
    ['an upper-case hash', { ...good, sha256: sha.toUpperCase() }, 'the sidecar has no hash'],
    ['a short hash', { ...good, sha256: sha.slice(1) }, 'the sidecar has no hash'],
    // The first failing field decides.
    ['no version and no hash', { tick: 1, size: 1 }, 'the sidecar has no version'],
  ])('%s fails with its outcome', (_, fields, outcome) => {
    expect(readSidecar(body(fields))).toEqual({ success: false, outcome })
  })

  test('the edges of size and tick are accepted', () => {
    expect(readSidecar(body({ ...good, size: 1, tick: 0 })).success).toBe(true)
    expect(readSidecar(body({ ...good, size: 52428800, tick: 253402300799999 })).success).toBe(true)
  })

  test("a body that is not JSON fails with the parser's words", () => {
    const read = readSidecar('<html>')
    expect(read.success).toBe(false)
    if (!read.success) expect(read.outcome).toMatch(/JSON/)
  })
})

test.each<[string, string, boolean]>([
  ['0.10.0', '0.9.9', true],
  ['0.9.9', '0.10.0', false],
  ['0.1.0', '0.1.0', false],
  ['0.01.0', '0.1.0', false],
  ['1.0.0', '0.99.99', true],
  ['0.1.1', '0.1.0', true],
  ['0.1.0', '0.1.1', false],
])('isNewer(%s, %s) is %s', (version, than, want) => {
  expect(isNewer(version, than)).toBe(want)
})
