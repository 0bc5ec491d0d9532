import { describe, expect, test } from 'vitest'
import { datesIn } from './dates'

describe('datesIn', () => {
  test.each([
    ['x = 1979-05-27', ['1979-05-27']],
    ['x = 1979-05-27 07:32:00.5+01:00 # 2000-01-01', ['1979-05-27 07:32:00.5+01:00']],
    [
      'x = [07:32:00, [1979-05-27T07:32:00Z], {a = 1979-05-28}, 5]',
      ['07:32:00', '1979-05-27T07:32:00Z', '1979-05-28'],
    ],
    // Names are no values, nor is what strings and comments hold.
    ['1979-02-30 = 1\n[1979-02-31]\n"1979-02-30" = 2\nx.1979-02-30 = 3', []],
    ['x = { 1979-02-30 = 1 }', []],
    ['x = "1979-02-30"\ny = \'1979-02-30\'\nz = """a\\"""1979-02-30"""\nw = 1', []],
    ["x = '''1979-02-30''''\ny = 1979-05-27", ['1979-05-27']],
  ])('%j', (text, dates) => {
    expect(datesIn(text).map((date) => date.text)).toEqual(dates)
  })
})
