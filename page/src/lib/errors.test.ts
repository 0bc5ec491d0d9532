import { expect, test } from 'vitest'
import { errorText, isNotFound } from './errors'

test.each([
  ['No such file or directory (os error 2)', true],
  [new Error('No such file or directory (os error 2)'), true],
  ['Permission denied (os error 13)', false],
  ['No such file or directory (os error 20)', false],
  ['(os error 2) came first', false],
  [undefined, false],
])('%j is a file-not-found error: %s', (error, found) => {
  expect(isNotFound(error)).toBe(found)
})

test('error texts come from texts, errors and anything else', () => {
  expect([errorText('a'), errorText(new Error('b')), errorText(42), errorText(null)]).toEqual([
    'a',
    'b',
    '42',
    'null',
  ])
})
