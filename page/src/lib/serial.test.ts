import { expect, test } from 'vitest'
import { serialQueue } from './serial'

test('tasks run one after another in the order queued, and a failure neither stops the chain nor escapes', async () => {
  const seen: string[] = []
  const queue = serialQueue((error) => seen.push(`failed ${String(error)}`))
  const slow = (name: string, ms: number) => () =>
    new Promise<void>((done) => {
      seen.push(`start ${name}`)
      setTimeout(() => (seen.push(`end ${name}`), done()), ms)
    })
  const first = queue(slow('a', 20))
  const second = queue(() => Promise.reject('b'))
  const third = queue(slow('c', 1))
  await Promise.all([first, second, third])
  expect(seen).toEqual(['start a', 'end a', 'failed b', 'start c', 'end c'])
})
