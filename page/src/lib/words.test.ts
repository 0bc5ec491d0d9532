// @vitest-environment node
import { describe, expect, test } from 'vitest'
import { platformOf, sayAgo, sayDay, sayLocalTick } from './words'

describe('local time words', () => {
  test('sayAgo takes the largest unit the span reaches', () => {
    const day = 86400000
    const cases: [number, string][] = [
      [-5000, 'just now'],
      [59999, 'just now'],
      [60000, '1 minute ago'],
      [7200000, '2 hours ago'],
      [3 * day, '3 days ago'],
      [8 * day, '1 week ago'],
      [45 * day, '1 month ago'],
      [800 * day, '2 years ago'],
    ]
    for (const [ms, words] of cases) expect(sayAgo(ms), String(ms)).toBe(words)
  })

  test('sayDay is the UTC day', () => {
    expect(sayDay(Date.parse('2030-10-22T23:59:59Z'))).toBe('2030-Oct-22')
  })

  test('sayLocalTick moves the tick by the local offset at that instant', () => {
    const saved = process.env.TZ
    process.env.TZ = 'America/New_York'
    try {
      expect(sayLocalTick(Date.parse('2030-10-22T22:30:05.123Z'))).toBe('2030oct22 Tue 6:30p 05.123s')
      expect(sayLocalTick(Date.parse('2030-01-15T12:00:00Z'))).toBe('2030jan15 Tue 7:00a 00.000s')
    } finally {
      process.env.TZ = saved
    }
  })
})

test.each([
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Windows'],
  ['Mozilla/5.0 (Windows NT 10.0) Macintosh Linux', 'Windows'],
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macOS'],
  ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux'],
])('the platform of %j is %s', (agent, word) => {
  expect(platformOf(agent)).toBe(word)
})
