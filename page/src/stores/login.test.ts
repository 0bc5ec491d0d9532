import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { approvalKey, runKey } from '../login/status'
import { installedCopy, type Copy } from '../testing/installedCopy'
import { refuse, type Answer } from '../testing/fakeShell'
import { useLogin } from './login'

const setting = (start: boolean) => `[login]\nstart = ${start}\n`
const settle = () => new Promise((resolve) => setTimeout(resolve, 5))
const entry = () => `"${copy.paths.executable}" --login`
const run = () => copy.registry.registry_get('user', runKey, 'quillmar')
let copy: Copy

async function started(
  start: boolean,
  seed: { run?: string; approval?: number[] } = {},
  answers: Record<string, Answer | unknown> = {},
  installed = true,
) {
  copy = await installedCopy(setting(start), answers, { installed })
  if (seed.run !== undefined) copy.registry.seed(runKey, 'quillmar', seed.run === 'ours' ? entry() : seed.run)
  if (seed.approval) copy.registry.seed(approvalKey, 'quillmar', seed.approval)
  const store = useLogin()
  await store.start(copy.paths, '--login')
  return store
}

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => copy.remove())

describe('start', () => {
  test.each([
    ['no entry', {}, 'absent', true],
    ["another copy's entry", { run: '"/opt/quillmar/quillmar" --login' }, 'absent', true],
    ['the entry', { run: 'ours' }, 'on', false],
    ['the entry switched off', { run: 'ours', approval: [1, 0, 0, 0] }, 'off', true],
    ['the entry switched on again', { run: 'ours', approval: [2, 0, 0, 0] }, 'on', false],
  ])('%s reads as "%s" and writes nothing', async (_, seed, status, differs) => {
    const store = await started(true, seed)
    const before = copy.registry.dump()
    expect(store.status).toBe(status)
    expect(store.differs).toBe(differs)
    expect(copy.lines('login')).toEqual([`login: the system says ${status}, the answer is yes`])
    expect(copy.registry.dump()).toEqual(before)
  })

  test('a copy that is not installed reads nothing and ignores choices', async () => {
    const store = await started(false, {}, {}, false)
    const file = copy.file()
    await store.choose(true)
    copy.shell.emit('window:focus', true)
    await settle()
    expect(store.installed).toBe(false)
    expect(store.wanted).toBe(false)
    expect(copy.shell.names().filter((n) => n.startsWith('registry_'))).toEqual([])
    expect(copy.file()).toBe(file)
  })

  test('each focus gain reads again, and a read that fails leaves the status unknown', async () => {
    const store = await started(false, { run: 'ours' })
    copy.registry.seed(approvalKey, 'quillmar', [1])
    copy.shell.emit('window:focus', false)
    await settle()
    expect(store.status).toBe('on')
    copy.shell.emit('window:focus', true)
    await settle()
    expect(store.status).toBe('off')
    copy.registry.fail('registry_get_binary', 'registry: could not read Software\\Microsoft, windows error 5')
    copy.shell.emit('window:focus', true)
    await settle()
    expect(store.status).toBe('')
    expect(store.differs).toBe(false)
    expect(copy.lines('login').slice(1)).toEqual([
      'login: the system says off, the answer is no',
      'login: could not read, registry: could not read Software\\Microsoft, windows error 5',
    ])
  })
})

describe('choose', () => {
  test('yes writes the entry, saves the answer and reads the system again', async () => {
    const store = await started(false)
    await store.choose(true)
    expect(await run()).toBe(entry())
    expect(copy.file()).toContain('start = true')
    expect(store.status).toBe('on')
    expect(store.differs).toBe(false)
    expect(copy.lines('login')).toEqual([
      'login: the system says absent, the answer is no',
      'login: the user chose yes',
      'login: wrote the entry',
      'login: the system says on, the answer is yes',
      'login: the system now says on',
    ])
  })

  test("yes over an entry the system switched off writes nothing and offers the system's page", async () => {
    const store = await started(false, { run: 'ours', approval: [1] })
    await store.choose(true)
    expect(copy.shell.names()).not.toContain('registry_set')
    expect(store.differs).toBe(true)
    await store.openSettings()
    expect(copy.shell.calls.filter(([n]) => n === 'process_open')).toEqual([
      ['process_open', { target: 'ms-settings:startupapps' }],
    ])
  })

  test('no removes the entry even when switched off, and leaves the approval value to the system', async () => {
    const store = await started(true, { run: 'ours', approval: [1] })
    await store.choose(false)
    expect(await run()).toBeNull()
    expect(await copy.registry.registry_get_binary('user', approvalKey, 'quillmar')).toEqual([1])
    expect(store.status).toBe('absent')
    expect(copy.lines('login').slice(-3)).toEqual([
      'login: removed the entry',
      'login: the system says absent, the answer is no',
      'login: the system now says absent',
    ])
  })

  test("no leaves another program's text in the entry alone", async () => {
    const store = await started(true, { run: '"/opt/other" --login' })
    await store.choose(false)
    expect(await run()).toBe('"/opt/other" --login')
  })

  test('quick choices run in order and the last decides; nothing differs while they run', async () => {
    const store = await started(false)
    const first = store.choose(true)
    const second = store.choose(false)
    expect(store.wanted).toBe(false)
    expect(store.differs).toBe(false)
    await Promise.all([first, second])
    expect(await run()).toBeNull()
    expect(copy.lines('login').filter((l) => / chose | now says /.test(l))).toEqual([
      'login: the user chose yes',
      'login: the system now says on',
      'login: the user chose no',
      'login: the system now says absent',
    ])
  })

  test('a failing write is logged and followed by a fresh read', async () => {
    const store = await started(false, {}, {})
    copy.registry.fail('registry_set', 'registry: could not write Software\\Microsoft, windows error 5')
    await store.choose(true)
    expect(store.wanted).toBe(true)
    expect(store.differs).toBe(true)
    expect(copy.lines('login').slice(-2)).toEqual([
      'login: trouble, registry: could not write Software\\Microsoft, windows error 5',
      'login: the system now says absent',
    ])
  })

  test("a failure to open the system's page is logged", async () => {
    const store = await started(false, {}, { process_open: refuse('process: no handler for ms-settings') })
    await store.openSettings()
    expect(copy.lines('login').at(-1)).toBe(
      "login: could not open the system's settings, process: no handler for ms-settings",
    )
  })
})
