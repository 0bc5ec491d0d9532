import fc from 'fast-check'
import { parse } from 'smol-toml'
import { describe, expect, test } from 'vitest'
import { EXCERPT_MAX, TICK_END, tick_short } from '../lib/kestle'
import { factorySettings, settingsSchema, type Settings } from './schema'
import { depthMax, readSettings, readSettingsFile } from './read'
import { readRegular } from './regular'
import { writeSettings } from './write'

const factory = factorySettings()

// What this reading of the file relies on from the TOML reader.
describe('the TOML reader', () => {
  test('keeps keys in document order, but integer-like names, which come first', () => {
    const doc = parse('b = 1\n[z]\nk = 1\n[a]\n10 = 2\nq = 3\n')
    expect(Object.keys(doc)).toEqual(['b', 'z', 'a'])
    expect(Object.keys(doc.a as object)).toEqual(['10', 'q'])
  })

  test.each([
    ['x = 9007199254740991', true],
    ['x = -9007199254740991', true],
    ['x = 9007199254740992', false],
    ['x = -9007199254740992', false],
    ['x = 0x20000000000000', false],
  ])('%s is readable: %s', (text, readable) => {
    expect(readSettings(`[window]\n${text}\n`).parsed).toBe(readable)
  })

  test('skips a leading byte-order mark', () => {
    expect(readSettings('\ufeff[log]\nrecord = true\n')).toMatchObject({ problems: [], parsed: true })
    expect(readSettings('\ufeff[log]\nrecord = true\n').settings.log.record).toBe(true)
  })

  test('gives dates and times none of the kinds of the settings, and quotes them as the file has them', () => {
    const read = readSettings(
      '[window]\nx = 1979-05-27\ny = 07:32:00\n[update]\nlast = 1979-05-27 07:32:00Z\n' +
        '[downloads]\nfolders = [1979-05-27T07:32:00, "1979-02-30"]\n',
    )
    expect(read.problems).toEqual([
      'downloads.folders cannot be [1979-05-27T07:32:00, "1979-02-30"], so it was ignored',
      'update.last has to be string, so 1979-05-27 07:32:00Z was ignored',
      'window.x has to be number, so 1979-05-27 was ignored',
      'window.y has to be number, so 07:32:00 was ignored',
    ])
    expect(read.settings).toEqual(factory)
  })

  // One script engine rolls such a day over into the next month, another refuses it: both refuse it here.
  test.each([
    ['[update]\nlast = 1979-02-30\n', '1979-02-30', 2, 8],
    ['[update]\nlast = [2024-02-29, 2023-02-29T07:32:00Z]\n', '2023-02-29T07:32:00Z', 2, 21],
    ['[window]\nx = { a = 1979-04-31 }\n', '1979-04-31', 2, 11],
  ])('a date that is no day of the calendar leaves the file unread: %j', (text, date, line, column) => {
    expect(readSettings(text)).toMatchObject({
      problems: [
        `could not read the file, ${date} is no day of the calendar, at line ${line}, column ${column}`,
      ],
      parsed: false,
    })
  })
})

describe('readSettings', () => {
  const with_ = (change: (s: Settings) => void) => {
    const record = factorySettings()
    change(record)
    return record
  }

  test.each<[string, string, string[], Settings]>([
    ['an empty text', '', [], factory],
    [
      'the short tick 2030oct22.18',
      '[update]\nnext = "2030oct22.18"',
      [],
      with_((s) => (s.update.next = '2030oct22.18')),
    ],
    ['the short tick 2030dec', '[update]\nnext = "2030dec"', [], with_((s) => (s.update.next = '2030dec'))],
    ['the short tick 2031', '[update]\nlast = "2031"', [], with_((s) => (s.update.last = '2031'))],
    [
      'a tick longer than its shortest form',
      '[update]\nnext = "2030oct22.1800"',
      ['update.next cannot be "2030oct22.1800", so it was ignored'],
      factory,
    ],
    [
      'a capital month',
      '[update]\nnext = "2030Oct22"',
      ['update.next cannot be "2030Oct22", so it was ignored'],
      factory,
    ],
    [
      'the first of a month',
      '[update]\nnext = "2030oct01"',
      ['update.next cannot be "2030oct01", so it was ignored'],
      factory,
    ],
    ['no download folders', '[downloads]\nfolders = []', [], with_((s) => (s.downloads.folders = []))],
    [
      'a blank folder among good ones',
      '[downloads]\nfolders = ["D:/torrents", " "]',
      ['downloads.folders cannot be ["D:/torrents", " "], so it was ignored'],
      factory,
    ],
    [
      'a folder with a control character',
      '[downloads]\nfolders = ["a\\u007fb"]',
      ['downloads.folders cannot be ["a\\u007fb"], so it was ignored'],
      factory,
    ],
    [
      'a folder that is not a text',
      '[downloads]\nfolders = ["a", 1]',
      ['downloads.folders cannot be ["a", 1], so it was ignored'],
      factory,
    ],
    [
      'a whole float',
      '[window]\nx = 10.0\ny = 1e3',
      [],
      with_((s) => ((s.window.x = 10), (s.window.y = 1000))),
    ],
    ['a fraction', '[window]\nx = 1.5', ['window.x cannot be 1.5, so it was ignored'], factory],
    ['inf', '[screen]\nscale = -inf', ['screen.scale cannot be -inf, so it was ignored'], factory],
    ['a number as a text', '[window]\nx = "10"', ['window.x has to be number, so "10" was ignored'], factory],
    [
      'a text for a boolean',
      '[login]\nstart = "yes"',
      ['login.start has to be boolean, so "yes" was ignored'],
      factory,
    ],
    [
      'a single text for the folders',
      '[downloads]\nfolders = "D:/t"',
      ['downloads.folders has to be a list, so "D:/t" was ignored'],
      factory,
    ],
    [
      'a list for a text',
      '[appearance]\nmode = ["dark"]',
      ['appearance.mode has to be string, so ["dark"] was ignored'],
      factory,
    ],
    [
      'a table for a text',
      '[appearance.mode]\nx = 1',
      ['appearance.mode has to be string, so { x = 1 } was ignored'],
      factory,
    ],
    [
      'an unknown choice',
      '[appearance]\nfont = "comic"',
      ['appearance.font cannot be "comic", so it was ignored'],
      factory,
    ],
    [
      'every accepted choice',
      '[associations]\ndefault = "no"\n[appearance]\nmode = "dark"\nfont = "verdana"',
      [],
      with_(
        (s) => (
          (s.associations.default = 'no'),
          (s.appearance.mode = 'dark'),
          (s.appearance.font = 'verdana')
        ),
      ),
    ],
    [
      'a foreign key in a section',
      '[log]\nlevel = 3\nrecord = true',
      ["log.level is not one of quillmar's settings"],
      with_((s) => (s.log.record = true)),
    ],
    ['a foreign top-level text', 'colour = "red"', ["colour is not one of quillmar's settings"], factory],
    ['a section holding a value', 'log = true', ["log is not one of quillmar's settings"], factory],
    [
      'a foreign section, a nested table and an empty table',
      '[theme]\na = 1\nb = 2\n[window.inner]\nq = 1\n[empty]\n',
      [
        "theme.a is not one of quillmar's settings",
        "theme.b is not one of quillmar's settings",
        "window.inner is not one of quillmar's settings",
      ],
      factory,
    ],
    [
      'names that are not settings, after the values, in document order',
      'zed = 1\n[window]\nwide = 1\nx = "a"\n[log]\nrecord = 2\n',
      [
        'log.record has to be boolean, so 2 was ignored',
        'window.x has to be number, so "a" was ignored',
        "zed is not one of quillmar's settings",
        "window.wide is not one of quillmar's settings",
      ],
      factory,
    ],
  ])('%s', (_, text, problems, settings) => {
    expect(readSettings(text)).toEqual({ settings, problems, parsed: true })
  })

  test('a text that is not TOML gives the factory record and one problem naming where', () => {
    const read = readSettings('[log]\nrecord = true\n[update]\nlast = "2030\n')
    expect(read.parsed).toBe(false)
    expect(read.settings).toEqual(factory)
    expect(read.problems).toHaveLength(1)
    expect(read.problems[0]).toMatch(/^could not read the file, .*line 4, column \d+$/)
  })

  // Tables and lists as deep as depthMax allows, and one level deeper, by each way TOML nests them.
  const names = (n: number) => Array.from({ length: n }, () => 'a').join('.')
  test.each([
    ['a table header under a key that holds a number', (n: number) => `[window.x.${names(n - 2)}]\n`],
    ['a dotted key', (n: number) => `${names(n + 1)} = 1\n`],
    ['lists in a list', (n: number) => `x = ${'['.repeat(n)}${']'.repeat(n)}\n`],
    [
      'inline tables in a section',
      (n: number) => `[window]\nx = ${'{ a = '.repeat(n - 1)}1${' }'.repeat(n - 1)}\n`,
    ],
  ])('%s is read up to the bound and refused past it', (_, nested) => {
    expect(readSettings(nested(depthMax)).parsed).toBe(true)
    expect(readSettings(nested(depthMax + 1))).toEqual({
      settings: factory,
      problems: [`could not read the file, its tables and lists nest deeper than ${depthMax} levels`],
      parsed: false,
    })
  })

  test('a header twenty thousand names deep is refused, not a stack overflow', () => {
    const read = readSettings(`[log]\nrecord = true\n[window.x${'.a'.repeat(20_000)}]\n`)
    expect(read).toMatchObject({ settings: factory, parsed: false })
  })

  test.each([
    [
      'a long bad value',
      `[window]\nx = "${'p'.repeat(5000)}"\n`,
      `window.x has to be number, so "${'p'.repeat(EXCERPT_MAX - 1)}\u2026 (5002 bytes) was ignored`,
    ],
    [
      'a long name',
      `"${'\u00e9'.repeat(3000)}" = 1\n`,
      `${'\u00e9'.repeat(EXCERPT_MAX / 2)}\u2026 (6000 bytes) is not one of quillmar's settings`,
    ],
    [
      'a long key in a section',
      `[log]\n${'k'.repeat(5000)} = 1\n`,
      `log.${'k'.repeat(EXCERPT_MAX)}\u2026 (5000 bytes) is not one of quillmar's settings`,
    ],
  ])('%s is cut in its problem as the native errors cut quoted input', (_, text, problem) => {
    expect(readSettings(text).problems).toEqual([problem])
  })

  test('lists are copies, never shared with the schema or another record', () => {
    const a = readSettings('')
    a.settings.downloads.folders.push('x')
    expect(readSettings('').settings.downloads.folders).toEqual(['~/Downloads/quillmar'])
    expect(settingsSchema[0].factory).toEqual(['~/Downloads/quillmar'])
  })
})

// Many cases each; a busy machine may take a while over them.
describe('readSettingsFile', () => {
  const bytes = (...parts: (string | number[])[]) =>
    Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...new TextEncoder().encode(p)] : p)))

  test('reads UTF-8 with a leading byte-order mark dropped', () => {
    const read = readSettingsFile(bytes([0xef, 0xbb, 0xbf], '[downloads]\nfolders = ["T\u00e9l\u00e9"]\n'))
    expect(read).toMatchObject({
      text: '[downloads]\nfolders = ["T\u00e9l\u00e9"]\n',
      problems: [],
      parsed: true,
    })
    expect(read.settings.downloads.folders).toEqual(['T\u00e9l\u00e9'])
  })

  test.each([
    [
      'Latin-1 on the fourth line',
      bytes('[log]\nrecord = true\n[downloads]\nfolders = ["T', [0xe9], 'l"]\n'),
      4,
    ],
    ['a sequence cut short at the end of the first line', bytes('# \u20ac', [0xe2, 0x82], '\n'), 1],
    ['a surrogate written in UTF-8', bytes('\n\n', [0xed, 0xa0, 0x80]), 3],
  ])('bytes that are not UTF-8 (%s) are unreadable, naming the line', (_, given, line) => {
    expect(readSettingsFile(given)).toEqual({
      text: '',
      settings: factory,
      problems: [`could not read the file, line ${line} is not UTF-8`],
      parsed: false,
    })
  })
})

describe('round trips', { timeout: 120_000 }, () => {
  // Ticks cut to a year, a day, an hour or a minute, written in their shortest form.
  const shortTick = fc
    .tuple(
      fc.integer({ min: 0, max: TICK_END - 1 }),
      fc.constantFrom(1, 60000, 3600000, 86400000, 31536000000),
    )
    .map(([tick, unit]) => tick_short(Math.floor(tick / unit) * unit))
  const wholeNumber = fc.oneof(
    fc.integer({ min: -(2 ** 31), max: 2 ** 31 }),
    fc.double({ noNaN: true, noDefaultInfinity: true }).map(Math.trunc),
  )
  // -0 is the 0 the file says.
  const whole = wholeNumber.map((n) => (n === 0 ? 0 : n))
  const folder = fc
    .string({ unit: 'grapheme', minLength: 1 })
    .filter((t) => t.trim() !== '' && !/[\u0000-\u001f\u007f]/.test(t))
  const validRecord: fc.Arbitrary<Settings> = fc.record({
    downloads: fc.record({ folders: fc.array(folder, { maxLength: 4 }) }),
    associations: fc.record({ default: fc.constantFrom('ask', 'yes', 'no') }),
    login: fc.record({ start: fc.boolean() }),
    log: fc.record({ record: fc.boolean() }),
    update: fc.record({
      automatic: fc.boolean(),
      last: fc.oneof(fc.constant(''), shortTick),
      next: fc.oneof(fc.constant(''), shortTick),
    }),
    appearance: fc.record({
      mode: fc.constantFrom('light', 'dark', 'system'),
      font: fc.constantFrom('system', 'inter', 'verdana'),
    }),
    window: fc.record({ x: whole, y: whole, width: whole, height: whole, maximized: fc.boolean() }),
    screen: fc.record({ x: whole, y: whole, width: whole, height: whole, scale: whole }),
  })

  test('any record of valid values is written and read back unchanged, with no problems', () => {
    fc.assert(
      fc.property(validRecord, (record) => {
        expect(readSettings(writeSettings(record))).toEqual({ settings: record, problems: [], parsed: true })
      }),
      { numRuns: 500 },
    )
  })

  test('the file as written reads without the TOML reader', () => {
    fc.assert(
      fc.property(validRecord, (record) => {
        expect(readRegular(writeSettings(record))).toEqual(record)
      }),
      { numRuns: 200 },
    )
  })

  // The writer's layout around values of any kind, some with one character changed: what the quick reading takes
  // must be what the TOML reader reads.
  const anyValue = fc.oneof(
    fc.string(),
    fc.double(),
    fc.integer(),
    fc.boolean(),
    fc.constantFrom(2 ** 53, -(2 ** 53) - 2, 1e21, -0, null),
    fc.array(fc.oneof(fc.string(), fc.double(), fc.boolean()), { maxLength: 3 }),
  )
  const anyText = fc
    .tuple(
      fc.array(anyValue, { minLength: settingsSchema.length, maxLength: settingsSchema.length }),
      fc.option(fc.tuple(fc.nat(), fc.string({ maxLength: 2 }))),
    )
    .map(([values, edit]) => {
      const record: Record<string, Record<string, unknown>> = {}
      settingsSchema.forEach(({ section, key }, i) => ((record[section] ??= {})[key] = values[i]))
      const text = writeSettings(record as unknown as Settings)
      if (!edit) return text
      const at = edit[0] % text.length
      return text.slice(0, at) + edit[1] + text.slice(at + 1)
    })

  test('what is read without the TOML reader is what the TOML reader reads', () => {
    fc.assert(
      fc.property(anyText, (text) => {
        const regular = readRegular(text)
        if (regular !== undefined) expect(regular).toEqual(parse(text))
      }),
      { numRuns: 1000 },
    )
  })

  // Documents made of the file's own pieces and foreign ones, so that most of them parse.
  const tomlValue = fc.oneof(
    fc.string().map((t) => JSON.stringify(t)),
    fc.integer().map(String),
    fc.double().map((n) => (Number.isFinite(n) ? n.toExponential() : 'nan')),
    fc.constantFrom(
      'true',
      'false',
      '[]',
      '["a", " "]',
      '["~/x", "./y"]',
      '1979-05-27',
      '{ a = 1 }',
      '"2030dec"',
      '10.0',
    ),
  )
  const key = fc.oneof(
    fc.constantFrom(...settingsSchema.map((e) => e.key)),
    fc.constantFrom('colour', 'level', '"q r"', '10'),
  )
  const line = fc.oneof(
    fc.constantFrom(...settingsSchema.map((e) => `[${e.section}]`), '[theme]', '# note', ''),
    fc.tuple(key, tomlValue).map(([k, v]) => `${k} = ${v}`),
    fc.string(),
  )
  const document = fc.tuple(fc.array(line, { maxLength: 30 }), fc.constantFrom('\n', '\r\n'))

  test('any record read from any text is written in the regular form', () => {
    fc.assert(
      fc.property(document, ([lines, end]) => {
        const first = readSettings(lines.join(end))
        const text = writeSettings(first.settings)
        expect(readSettings(text)).toEqual({ settings: first.settings, problems: [], parsed: true })
        expect(writeSettings(readSettings(text).settings)).toBe(text)
      }),
      { numRuns: 500 },
    )
  })
})
