import { beforeEach, describe, expect, test } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { installShell, refuse, type Answer, type FakeShell } from './testing/fakeShell'
import { onMenu } from './menu'
import { routes } from './router'
import { runStartup } from './startup'
import { useBoxes } from './stores/boxes'
import { useLaunch } from './stores/launch'

const paths = {
  mode: 'installed',
  location: '/home/ana/.local/share/quillmar',
  executable: '/home/ana/.local/share/quillmar/quillmar',
  installer: '/home/ana/.local/share/quillmar',
  home: '/home/ana',
  data: '/home/ana/.local/share/example.quillmar',
  settings: '/home/ana/.local/share/example.quillmar/quillmar.toml',
  state: '/home/ana/.local/share/example.quillmar/state',
}

const bytes = (text: string) => new TextEncoder().encode(text)

function native(overrides: Record<string, Answer | unknown> = {}) {
  return installShell({
    login_launch: { login: false, argument: '--login' },
    paths_status: paths,
    disk_read: bytes('[log]\nrecord = true\n'),
    log_start: '/home/ana/quillmar-logs/2030-10-22-183005-4242.log',
    'plugin:app|version': '0.1.0',
    disk_stat: refuse('No such file or directory (os error 2)'),
    ...overrides,
  })
}

beforeEach(() => setActivePinia(createPinia()))

describe('startup', () => {
  // The native calls without the log lines, which are checked on their own, and with the window's placing and
  // tracking down to its show and its first query.
  const steps = (shell: FakeShell) =>
    shell
      .names()
      .filter(
        (n) =>
          n !== 'log_line' &&
          (!n.startsWith('plugin:window|') || n === 'plugin:window|show' || n === 'plugin:window|is_visible'),
      )
  const foldersSent = (shell: FakeShell) =>
    shell.calls.findIndex(([n, a]) => n === 'engine_send' && String(a.line).includes('"folders"'))
  const version = (shell: FakeShell) => shell.logged().filter((line) => line.startsWith('quillmar '))

  test('runs its steps in order, logs the version line and locks the download folders last', async () => {
    const shell = native()
    await runStartup()
    expect(steps(shell).slice(0, 9)).toEqual([
      'login_launch',
      'paths_status',
      'disk_read',
      'desktop_exit_hold',
      'disk_write',
      'log_start',
      'plugin:app|version',
      'plugin:window|show',
      'window_revealed',
    ])
    expect(shell.calls[2][1]).toEqual({ path: paths.settings })
    expect(shell.calls.find(([n]) => n === 'log_start')?.[1]).toEqual({ folder: '/home/ana/quillmar-logs' })
    expect(shell.logged()[0]).toBe(
      'quillmar 0.1.0 on Windows, installed, at /home/ana/.local/share/quillmar, ' +
        'logging to /home/ana/quillmar-logs/2030-10-22-183005-4242.log',
    )
    expect(shell.logged()).toContain(
      'downloads: ~/Downloads/quillmar \u2192 /home/ana/Downloads/quillmar, missing',
    )
    expect(shell.calls.find(([n]) => n === 'engine_send')).toEqual([
      'engine_send',
      { line: '{"command":"folders","folders":[]}' },
    ])
    expect(useLaunch().$state).toEqual({ login: false, argument: '--login' })
  })

  test('with a settings file the associations, login and update stores start in order before the folder locks', async () => {
    // The update check never answers: start-up does not wait for it.
    const shell = native({ net_get: () => new Promise(() => {}) })
    await runStartup()
    const names = steps(shell)
    const first = (name: string) => names.indexOf(name)
    expect(first('registry_set')).toBeGreaterThan(first('window_revealed'))
    expect(first('registry_opens')).toBeLessThan(first('registry_get'))
    expect(names.lastIndexOf('plugin:app|version')).toBeGreaterThan(first('registry_get'))
    expect(first('engine_send')).toBeGreaterThan(first('registry_get'))
    // Window tracking starts after the stores, and its first query comes before the folders are sent.
    const tracked = shell.calls.findIndex(([n]) => n === 'plugin:window|is_visible')
    expect(tracked).toBeGreaterThan(shell.calls.findIndex(([n]) => n === 'registry_get'))
    expect(tracked).toBeLessThan(foldersSent(shell))
    expect(names).toContain('net_get')
    expect(shell.logged().filter((l) => /^(associations|login): /.test(l))[0]).toBe(
      'associations: pass, answer ask',
    )
  })

  test.each([
    ['a first run', { disk_read: refuse('No such file or directory (os error 2)') }],
    ['log.record false', { disk_read: bytes('[log]\nrecord = false\n') }],
    ['a record of the wrong kind', { disk_read: bytes('[log]\nrecord = "yes"\n') }],
    ['no settings file', { paths_status: { ...paths, settings: '' } }],
  ])('%s turns the log off and writes no version line', async (_, overrides) => {
    const shell = native({ ...overrides, log_start: '' })
    await runStartup()
    expect(shell.calls.find(([n]) => n === 'log_start')?.[1]).toEqual({ folder: '' })
    expect(version(shell)).toEqual([])
    expect(shell.names()).toContain('window_revealed')
  })

  test('without a settings file no folder is locked and the engine hears nothing', async () => {
    const shell = native({ paths_status: { ...paths, settings: '' } })
    await runStartup()
    expect(steps(shell).slice(-2)).toEqual(['plugin:window|show', 'window_revealed'])
    expect(steps(shell)).not.toContain('disk_read')
  })

  test.each([
    ['not UTF-8', Uint8Array.from([...bytes('[log]\nrecord = true\nx = "'), 0xe9, ...bytes('"\n')])],
    ['nested too deep to read', bytes(`[log]\nrecord = true\n[window.x${'.a'.repeat(20_000)}]\n`)],
  ])('a settings file %s is left alone while start-up goes on to the folder locks', async (_, file) => {
    const shell = native({ disk_read: file, log_start: '' })
    await runStartup()
    expect(shell.calls.find(([n]) => n === 'log_start')?.[1]).toEqual({ folder: '' })
    expect(steps(shell)).not.toContain('disk_write')
    expect(steps(shell)).not.toContain('desktop_exit_hold')
    expect(steps(shell)).toContain('window_revealed')
    expect(foldersSent(shell)).toBeGreaterThan(0)
    expect(shell.logged().filter((l) => l.startsWith('startup: '))).toEqual([])
  })

  test('a refused folders line is logged under the engine and start-up ends normally', async () => {
    const shell = native({ engine_send: refuse('the engine is not running') })
    await runStartup()
    expect(shell.logged().at(-1)).toBe('engine: the engine is not running')
  })

  test('a start at login reveals the window without showing it', async () => {
    const shell = native({ login_launch: { login: true, argument: '--login' } })
    await runStartup()
    expect(shell.names()).not.toContain('plugin:window|show')
    expect(shell.names()).toContain('window_revealed')
  })

  // A failing step is logged at once, and the steps after it run unless they need what it failed to give.
  test.each([
    ['login_launch', 'login: refused'],
    ['log_start', 'log: could not make /x, y'],
    ['plugin:window|set_size', 'a coordinate is out of range'],
    ['plugin:window|show', 'window: no'],
    ['plugin:window|is_visible', 'window not found'],
  ])('when %s fails, the window comes up and the later steps still run', async (name, error) => {
    const shell = native({ [name]: refuse(error) })
    await runStartup()
    expect(shell.logged()).toContain(`startup: ${error}`)
    const names = steps(shell)
    expect(names).toEqual(expect.arrayContaining(['log_start', 'window_revealed', 'registry_opens']))
    expect(names.indexOf('window_revealed')).toBeLessThan(names.indexOf('registry_opens'))
    expect(shell.names()).toContain('plugin:window|is_visible')
    expect(foldersSent(shell)).toBeGreaterThan(shell.names().indexOf('window_revealed'))
  })

  test('when login_launch fails, the launch record stays empty and the login entry is left alone', async () => {
    const shell = native({ login_launch: refuse('login: refused') })
    await runStartup()
    expect(useLaunch().$state).toEqual({ login: false, argument: '' })
    expect(shell.names()).toContain('plugin:window|show')
    const runKeyReads = shell.calls.filter(([n, a]) => n === 'registry_get' && a.name === 'quillmar')
    expect(runKeyReads).toEqual([])
  })

  // The read named first answers only once the second has been asked, or after a while when it is not.
  test.each([
    ['login_launch', { login: false, argument: '--login' }, 'paths_status', paths],
    ['log_start', '/home/ana/quillmar-logs/a.log', 'plugin:app|version', '0.1.0'],
  ])(
    '%s is still unanswered when the next read is asked',
    async (first, firstAnswer, second, secondAnswer) => {
      let release = () => {}
      const secondAsked = new Promise<void>((resolve) => (release = resolve))
      let together = false
      const shell = native({
        [first]: async () => {
          together = await Promise.race([
            secondAsked.then(() => true),
            new Promise<boolean>((resolve) => setTimeout(() => resolve(false), 50)),
          ])
          return firstAnswer
        },
        [second]: () => {
          release()
          return secondAnswer
        },
      })
      await runStartup()
      expect(together).toBe(true)
      expect(steps(shell).slice(0, 2)).toEqual(['login_launch', 'paths_status'])
      expect(shell.names()).toContain('window_revealed')
    },
  )

  test('the version is not asked at start for a log that is off', async () => {
    const shell = native({ disk_read: bytes('[log]\nrecord = false\n'), log_start: '' })
    await runStartup()
    const names = shell.names()
    expect(names.slice(0, names.indexOf('window_revealed'))).not.toContain('plugin:app|version')
  })

  test('failures of the reads asked together are logged in their order, whichever answers first', async () => {
    const shell = native({
      login_launch: async () => {
        await new Promise((resolve) => setTimeout(resolve, 20))
        throw 'login: refused'
      },
      paths_status: refuse('paths: refused'),
    })
    await runStartup()
    expect(shell.logged()).toEqual(['startup: login: refused', 'startup: paths: refused'])
    expect(shell.names()).toContain('window_revealed')
  })

  test('when paths_status fails, there are no settings to load or log by, and the window still comes up', async () => {
    const shell = native({ paths_status: refuse('paths: refused') })
    await runStartup()
    expect(steps(shell)).toEqual(['login_launch', 'paths_status', 'plugin:window|show', 'window_revealed'])
    expect(shell.logged()).toEqual(['startup: paths: refused'])
  })
})

describe('menu events', () => {
  async function at(path: string) {
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push(path)
    return router
  }

  test.each([
    ['settings', '/about', 'settings'],
    ['about', '/', 'about'],
    ['connection', '/', 'connection'],
    ['no-such-route', '/about', 'about'],
    [42, '/about', 'about'],
  ])('%j from %s goes to %s', async (payload, from, name) => {
    const shell = installShell()
    const router = await at(from)
    await onMenu(router, payload)
    expect(router.currentRoute.value.name).toBe(name)
    expect(shell.calls).toEqual([])
  })

  test('open goes home and puts up the torrent open box under its own label', async () => {
    const shell = installShell({
      'plugin:path|resolve_directory': '/home/u/Downloads',
      dialog_open: ['/t/a.torrent'],
    })
    const router = await at('/settings')
    await onMenu(router, 'open')
    expect(router.currentRoute.value.name).toBe('home')
    expect(shell.calls.at(-1)).toEqual([
      'dialog_open',
      {
        folder: false,
        either: false,
        multiple: true,
        start: '/home/u/Downloads',
        kind: 'Torrent files',
        extensions: ['torrent'],
      },
    ])
    expect(useBoxes().status).toBe('File, Open\u2026: chose /t/a.torrent')
  })

  test('help opens the help address over HTTPS and says nothing when that fails', async () => {
    const shell = installShell({ process_open: refuse('could not open x: y') })
    const router = await at('/about')
    await onMenu(router, 'help')
    expect(shell.calls).toEqual([['process_open', { target: 'https://docs.quillmar.example/help' }]])
    expect(router.currentRoute.value.name).toBe('about')
  })

  test('an address naming no route shows the home view', async () => {
    const router = await at('/nowhere/at/all')
    expect(router.currentRoute.value.name).toBe('home')
  })
})
