import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { tick_short } from '../lib/kestle'
import { installedCopy, type Copy } from '../testing/installedCopy'
import { refuse, type Answer } from '../testing/fakeShell'
import { useUpdate } from './update'

const now = Date.UTC(2030, 9, 22, 18, 30)
const hour = 3600000
const sha = 'c'.repeat(64)
const released = Date.UTC(2030, 9, 20, 12)
const sidecar = (version = '0.2.0', fields = {}) =>
  JSON.stringify({ version, tick: released, size: 1048576, sha256: sha, ...fields })
const setting = (automatic: boolean, next = '') => `[update]\nautomatic = ${automatic}\nnext = "${next}"\n`
let copy: Copy

// The site: the sidecar as text, and the installer's SHA-256 once saved.
function site(body: () => string, download = sha): Answer {
  return (args) => {
    if (String(args.url).endsWith('.json')) return body()
    return download
  }
}

async function started(settings: string, answers: Record<string, Answer | unknown> = {}, installed = true) {
  copy = await installedCopy(
    settings,
    {
      'plugin:app|version': '0.1.0',
      net_get: site(() => sidecar()),
      disk_space: 2 ** 31,
      disk_rmtree: null,
      disk_allow_run: null,
      process_start: null,
      ...answers,
    },
    { installed },
  )
  const store = useUpdate()
  await store.start(copy.paths)
  await vi.advanceTimersByTimeAsync(0)
  return store
}
const fetched = () => copy.shell.calls.filter(([n]) => n === 'net_get').map(([, a]) => a.url)
const work = () => `${copy.paths.data}/update`
const download = () => `${work()}/quillmar.exe`

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers({ now, toFake: ['setTimeout', 'setInterval', 'Date'] })
  vi.spyOn(Math, 'random').mockReturnValue(0.5)
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  copy.remove()
})

describe('start and the automatic check', () => {
  test('an installed copy checks at once when no check is set, and sets the next 24 to 48 hours on', async () => {
    const store = await started(setting(true))
    expect(store.shown).toBe(true)
    expect(store.installable).toBe(true)
    expect(store.running).toBe('0.1.0')
    expect(copy.shell.calls.filter(([n]) => n === 'net_get')).toEqual([
      [
        'net_get',
        { url: 'https://quillmar.example/quillmar.exe.json', limit: 12288, seconds: 10, save: null },
      ],
    ])
    expect(store.found).toEqual({ version: '0.2.0', tick: released, size: 1048576, sha256: sha })
    expect(store.newer).toBe(true)
    const next = tick_short(now + 36 * hour)
    expect(copy.file()).toContain(`last      = "${tick_short(now)}"`)
    expect(copy.file()).toContain(`next      = "${next}"`)
    expect(copy.lines('update')).toEqual([`update: 0.2.0 from 2030-Oct-20 is the newest, next check ${next}`])

    // Hourly looks find nothing due until the next check's time.
    await vi.advanceTimersByTimeAsync(35 * hour)
    expect(fetched()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(hour)
    expect(fetched()).toHaveLength(2)
  })

  test('a failed check leaves the schedule, so the next hourly look tries again', async () => {
    let body = () => sidecar('1.0')
    const store = await started(setting(true, '2030oct22.18'), { net_get: site(() => body()) })
    expect(store.found).toBeNull()
    expect(copy.lines('update')).toEqual(['update: could not check, the sidecar has no version'])
    expect(copy.file()).toContain('next      = "2030oct22.18"')
    body = () => sidecar('0.1.0')
    await vi.advanceTimersByTimeAsync(hour)
    expect(fetched()).toHaveLength(2)
    expect(store.found?.version).toBe('0.1.0')
    expect(store.newer).toBe(false)
  })

  test.each([
    ['checks off', setting(false)],
    ['a next check a month on', setting(true, '2030nov22')],
  ])('with %s nothing is checked on its own', async (_, text) => {
    const store = await started(text)
    await vi.advanceTimersByTimeAsync(72 * hour)
    expect(fetched()).toEqual([])
    await store.check()
    expect(fetched()).toHaveLength(1)
    expect(copy.file()).toContain(`last      = "${tick_short(now + 72 * hour)}"`)
  })

  test("a sidecar past its limit fails the check with the download's own words", async () => {
    await started(setting(true), { net_get: refuse('net: the body is larger than 12288 bytes') })
    expect(copy.lines('update')).toEqual([
      'update: could not check, net: the body is larger than 12288 bytes',
    ])
  })

  test('a work folder left from before is removed at start', async () => {
    await started(setting(false), { disk_stat: () => ({ is_dir: true }) })
    expect(copy.shell.calls.find(([n]) => n === 'disk_rmtree')?.[1]).toEqual({ path: work() })
    expect(copy.lines('update')).toEqual([`update: removed ${work()}`])
  })

  test('a work folder that cannot be removed is logged and the store starts', async () => {
    const store = await started(setting(false), {
      disk_stat: () => ({ is_dir: true }),
      disk_rmtree: refuse('Permission denied (os error 13)'),
    })
    expect(copy.lines('update')).toEqual([
      `update: could not remove ${work()}, Permission denied (os error 13)`,
    ])
    expect(store.shown).toBe(true)
  })

  test.each([
    ['a copy that is not installed', {}, false],
    ['a version that cannot be read', { 'plugin:app|version': refuse('no version') }, true],
  ])('%s never starts and never contacts the site', async (_, answers, installed) => {
    const store = await started(setting(true), answers, installed)
    await vi.advanceTimersByTimeAsync(72 * hour)
    expect(store.shown).toBe(false)
    expect(store.installable).toBe(false)
    expect(fetched()).toEqual([])
    expect(copy.lines('update')).toEqual([])
  })

  test('a second check while one runs is dropped', async () => {
    let answer!: (body: string) => void
    const store = await started(setting(false), {
      net_get: () => new Promise<string>((resolve) => (answer = resolve)),
    })
    const first = store.check()
    await vi.advanceTimersByTimeAsync(0)
    expect(store.checking).toBe(true)
    await store.check()
    answer(sidecar())
    await first
    expect(store.checking).toBe(false)
    expect(fetched()).toHaveLength(1)
  })
})

describe('install', () => {
  test('downloads, checks and starts the newer version, and stays installing', async () => {
    const store = await started(setting(true))
    copy.shell.calls.length = 0
    await store.install()
    expect(copy.shell.names().filter((n) => n !== 'log_line')).toEqual([
      'net_get',
      'disk_rmtree',
      'disk_space',
      'disk_mkdir',
      'net_get',
      'disk_allow_run',
      'process_start',
    ])
    expect(copy.shell.calls.find(([n]) => n === 'disk_allow_run')?.[1]).toEqual({
      path: download(),
      sha256: sha,
    })
    expect(copy.shell.calls.find(([n]) => n === 'process_start')?.[1]).toEqual({
      program: download(),
      args: [],
    })
    expect(store.installing).toBe(true)
    // Checks and further installs are dropped from now on.
    await store.check()
    await store.install()
    expect(fetched()).toHaveLength(2)
  })

  test("a download that is not the sidecar's file is never started and leaves no work folder", async () => {
    const store = await started(setting(true), { net_get: site(() => sidecar(), 'd'.repeat(64)) })
    await store.install()
    expect(copy.shell.names()).not.toContain('disk_allow_run')
    expect(copy.shell.names()).not.toContain('process_start')
    expect(copy.shell.calls.at(-2)).toEqual(['disk_rmtree', { path: work() }])
    expect(store.installing).toBe(false)
    expect(copy.lines('update').at(-1)).toBe(
      'update: could not install 0.2.0, the download is not the file the sidecar describes',
    )
  })

  test('a sidecar that no longer names a newer version stops before the work folder', async () => {
    let body = sidecar()
    const store = await started(setting(true), { net_get: site(() => body) })
    body = sidecar('0.1.0')
    copy.shell.calls.length = 0
    await store.install()
    expect(copy.shell.names().filter((n) => n !== 'log_line')).toEqual(['net_get'])
    expect(store.installing).toBe(false)
    expect(store.newer).toBe(false)
    expect(copy.lines('update')).toEqual(['update: did not install, 0.1.0 is no newer than 0.1.0'])
  })

  test('nothing installs without a newer version found', async () => {
    const store = await started(setting(false))
    await store.install()
    expect(copy.shell.names().filter((n) => n !== 'log_line')).toEqual(['plugin:app|version', 'disk_stat'])
  })
})
