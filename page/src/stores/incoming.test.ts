import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installShell, refuse } from '../testing/fakeShell'
import { useIncoming, type EngineEvent } from './incoming'

const settle = () => vi.advanceTimersByTimeAsync(0)

// Queues that the fake native side hands out one batch per take, as the real queues do.
function relay() {
  const engine: { items: string[]; dropped: number }[] = []
  const arrivals: { items: { from: string; args: string[] }[]; dropped: number }[] = []
  const shell = installShell({
    engine_take: () => engine.shift() ?? { items: [], dropped: 0 },
    instance_take: () => arrivals.shift() ?? { items: [], dropped: 0 },
  })
  return { shell, engine, arrivals }
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
})
afterEach(() => vi.useRealTimers())

describe('takes', () => {
  test('the first take goes out at once, then one every 250 ms', async () => {
    const { shell } = relay()
    useIncoming().start()
    await settle()
    const takes = () => shell.names().filter((n) => n === 'engine_take').length
    expect(takes()).toBe(1)
    await vi.advanceTimersByTimeAsync(249)
    expect(takes()).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(takes()).toBe(2)
    await vi.advanceTimersByTimeAsync(1000)
    expect(takes()).toBe(6)
    expect(shell.names().filter((n) => n === 'instance_take').length).toBe(6)
  })

  test('only JSON objects reach the listeners, in order, and the rest of the take goes on', async () => {
    const { engine } = relay()
    const store = useIncoming()
    const seen: EngineEvent[] = []
    store.listen((e) => seen.push(e))
    engine.push({
      items: [
        'null',
        '42',
        '[1]',
        '"text"',
        'not json',
        '{"event":"added","name":"a"}',
        '{"event":"stopped"}',
      ],
      dropped: 0,
    })
    await store.take()
    expect(seen).toEqual([{ event: 'added', name: 'a' }, { event: 'stopped' }])
  })

  test('a failing listener is logged and the next listener, the store and later lines still run', async () => {
    const { engine, shell } = relay()
    const store = useIncoming()
    const seen: unknown[] = []
    store.listen(() => {
      throw new Error('boom')
    })
    store.listen((e) => seen.push(e.event))
    engine.push({
      items: ['{"event":"ready","libtorrent":"2.0","webtorrent":true,"python":"3.11"}', '{"event":"x"}'],
      dropped: 0,
    })
    await store.take()
    expect(seen).toEqual(['ready', 'x'])
    expect(store.ready).toMatchObject({ libtorrent: '2.0' })
    expect(shell.logged()).toEqual([
      'engine: a listener failed on a ready event, boom',
      'engine: ready, libtorrent 2.0, WebTorrent on, Python 3.11, data folder none',
      'engine: a listener failed on a x event, boom',
    ])
  })

  test('the logged events and drop counts', async () => {
    const { engine, arrivals, shell } = relay()
    const store = useIncoming()
    engine.push({
      items: [
        '{"event":"ready","libtorrent":"2.0.11","webtorrent":false,"python":"3.12.1"}',
        '{"event":"ready","libtorrent":"2.0.11","webtorrent":"yes","python":"3.12.1","paths":{"data":"/d"}}',
        '{"event":"folders","folders":[]}',
        '{"event":"folders"}',
        '{"event":"folders","folders":["/a","/b"]}',
        '{"event":"error","message":"bad torrent","command":"read","path":"/t"}',
        '{"event":"error","message":"no session"}',
        '{"event":"error","message":"odd","command":null}',
        '{"event":"alert","type":"external_ip","message":"m","address":"1.2.3.4"}',
      ],
      dropped: 3,
    })
    arrivals.push({ items: [], dropped: 2 })
    await store.take()
    expect(shell.logged()).toEqual([
      'engine: 3 lines dropped because the page fell behind',
      'engine: ready, libtorrent 2.0.11, WebTorrent off, Python 3.12.1, data folder none',
      'engine: ready, libtorrent 2.0.11, WebTorrent off, Python 3.12.1, data folder /d',
      'engine: has the folders none',
      'engine: has the folders none',
      'engine: has the folders /a, /b',
      'engine: error, bad torrent, "read"',
      'engine: error, no session',
      'engine: error, odd, null',
      'arrivals: 2 dropped because the page fell behind',
    ])
    expect(store.ready).toMatchObject({ paths: { data: '/d' } })
  })

  test('arrivals keep the last 100, oldest first', async () => {
    const { arrivals } = relay()
    const store = useIncoming()
    const batch = (from: number, n: number) =>
      Array.from({ length: n }, (_, i) => ({ from: 'handoff', args: [String(from + i)] }))
    arrivals.push({ items: batch(0, 70), dropped: 0 }, { items: batch(70, 60), dropped: 0 })
    await store.take()
    await store.take()
    expect(store.arrivals).toHaveLength(100)
    expect(store.arrivals[0].args).toEqual(['30'])
    expect(store.arrivals[99].args).toEqual(['129'])
  })

  test('a refused take ends quietly and the next take runs', async () => {
    let refused = true
    const shell = installShell({
      engine_take: () => {
        if (refused) throw 'the engine is not running'
        return { items: ['{"event":"stopped"}'], dropped: 0 }
      },
      instance_take: { items: [], dropped: 0 },
    })
    const store = useIncoming()
    const seen: unknown[] = []
    store.listen((e) => seen.push(e.event))
    store.start()
    await settle()
    refused = false
    await vi.advanceTimersByTimeAsync(250)
    expect(seen).toEqual(['stopped'])
    expect(shell.logged()).toEqual([])
  })
})

describe('send', () => {
  test('writes compact JSON with command first and passes the answer through', async () => {
    const shell = installShell()
    const store = useIncoming()
    await store.send({ command: 'folders', folders: ['C:\\a\nb', '/c'] })
    await store.send({ command: 'session', port: 50000 })
    await store.send({ command: 'stats' })
    const lines = shell.calls.map(([, args]) => args.line as string)
    expect(lines).toEqual([
      '{"command":"folders","folders":["C:\\\\a\\nb","/c"]}',
      '{"command":"session","port":50000}',
      '{"command":"stats"}',
    ])
    for (const line of lines) expect(line).not.toMatch(/[\r\n]/)
  })

  test('rejects with the native refusal when the engine is not running', async () => {
    installShell({ engine_send: refuse('the engine is not running') })
    await expect(useIncoming().send({ command: 'poll' })).rejects.toBe('the engine is not running')
  })
})
