import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, test } from 'vitest'
import { factorySettings } from './schema'
import { sayValue, writeSettings } from './write'

describe('writeSettings', () => {
  test('the factory record gives the factory file byte for byte', () => {
    const golden = readFileSync(join(import.meta.dirname, 'factory.toml'), 'utf8')
    expect(writeSettings(factorySettings())).toBe(golden)
  })

  test('the longest current value widens its whole section, counted in UTF-16 code units', () => {
    const record = factorySettings()
    record.window.x = -12000
    record.update.last = '2030oct22.18'
    record.downloads.folders = ['~/\u{1f600}']
    const lines = writeSettings(record).split('\n')
    expect(lines.filter((l) => /^(x|y|width|height|maximized) +=/.test(l)).slice(0, 5)).toEqual([
      'x         = -12000 # factory 0',
      'y         = 0      # factory 0',
      'width     = 0      # factory 0',
      'height    = 0      # factory 0',
      'maximized = false  # factory false',
    ])
    expect(lines).toContain('last      = "2030oct22.18" # factory ""')
    expect(lines).toContain('automatic = true           # factory true')
    expect(lines).toContain('folders = ["~/\u{1f600}"] # factory ["~/Downloads/quillmar"]')
  })
})

describe('sayValue', () => {
  test.each([
    [true, 'true'],
    [false, 'false'],
    [-1200, '-1200'],
    [10.0, '10'],
    [1.5, '1.5'],
    [-0, '0'],
    [9007199254740991, '9007199254740991'],
    [-9007199254740992, '-9007199254740992.0'],
    [1e21, '1e+21'],
    [Infinity, 'inf'],
    [-Infinity, '-inf'],
    [NaN, 'nan'],
    [[], '[]'],
    [['a', 'b'], '["a", "b"]'],
    ['', '""'],
    ['a\\b"c', '"a\\\\b\\"c"'],
    ['\b\t\n\f\r', '"\\b\\t\\n\\f\\r"'],
    ['\u0000\u0001\u000b\u001f\u007f', '"\\u0000\\u0001\\u000b\\u001f\\u007f"'],
    ['\u0080 é \u2028 \u{1f600}', '"\u0080 é \u2028 \u{1f600}"'],
    [{ a: 1, 'b c': 'x' }, '{ a = 1, "b c" = "x" }'],
    [{}, '{}'],
  ])('%j is written %s', (value, text) => {
    expect(sayValue(value)).toBe(text)
  })
})
