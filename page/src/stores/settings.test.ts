import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { Paths } from '../native/types'
import { fakeDisk, type FakeDisk } from '../testing/fakeDisk'
import { installShell, refuse, type Answer, type FakeShell } from '../testing/fakeShell'
import { useSettings } from './settings'

const golden = readFileSync(join(import.meta.dirname, '../settings/factory.toml'), 'utf8')
let root: string
let file: string
let disk: FakeDisk

function paths(overrides: Partial<Paths> = {}): Paths {
  return {
    mode: 'regular',
    location: join(root, 'program'),
    executable: join(root, 'program', 'quillmar'),
    installer: '',
    home: join(root, 'home'),
    data: root,
    settings: file,
    state: join(root, 'state'),
    ...overrides,
  }
}

function native(overrides: Record<string, Answer | unknown> = {}): FakeShell {
  return installShell({ ...disk.answers, ...overrides })
}

// What the store did on disk and towards exit, without its log lines.
const effects = (shell: FakeShell) => shell.names().filter((n) => n !== 'log_line')
const written = (shell: FakeShell) => shell.calls.filter(([n]) => n === 'disk_write').map(([, a]) => a.path)
const held = (shell: FakeShell) =>
  shell.calls.filter(([n]) => n === 'desktop_exit_hold').map(([, a]) => a.text as string)
const settle = () => new Promise((resolve) => setTimeout(resolve))

beforeEach(() => {
  setActivePinia(createPinia())
  root = mkdtempSync(join(tmpdir(), 'quillmar-settings-'))
  mkdirSync(join(root, 'home'))
  file = join(root, 'quillmar.toml')
  disk = fakeDisk()
})
afterEach(() => rmSync(root, { recursive: true, force: true }))

describe('load', () => {
  test('a first run writes the factory file, holding it for exit first', async () => {
    const shell = native()
    const store = useSettings()
    await store.load(paths())
    expect(readFileSync(file, 'utf8')).toBe(golden)
    expect(effects(shell)).toEqual(['disk_read', 'desktop_exit_hold', 'disk_write'])
    expect(held(shell)).toEqual([golden])
    expect(shell.logged()).toEqual([
      `settings: first run, so writing ${file} with every setting at its factory value`,
    ])
  })

  test('a file already in the regular form is only held', async () => {
    const text = golden.replace('record = false # factory false', 'record = true # factory false')
    writeFileSync(file, text)
    const shell = native()
    const store = useSettings()
    await store.load(paths())
    expect(store.settings.log.record).toBe(true)
    expect(written(shell)).toEqual([])
    expect(held(shell)).toEqual([text])
    expect(shell.logged()).toEqual([])
  })

  test.each([
    ['line ends of another system', golden.replaceAll('\n', '\r\n'), []],
    ['a layout of its own', '[log]\nrecord=false\n', []],
    [
      'problems and names that are not settings',
      '[log]\nrecord = "on"\nlevel = 2\n[window]\nx = 10.0\n',
      [
        'settings: log.record has to be boolean, so "on" was ignored',
        "settings: log.level is not one of quillmar's settings",
      ],
    ],
  ])('a file with %s is rewritten in the regular form at once', async (_, text, lines) => {
    writeFileSync(file, text)
    const shell = native()
    const store = useSettings()
    await store.load(paths())
    expect(shell.logged()).toEqual(lines)
    const regular = readFileSync(file, 'utf8')
    expect(regular).toBe(
      golden.replace(/^x( +)= 0 /m, (m) => (text.includes('x = 10.0') ? m.replace('0 ', '10') : m)),
    )
    expect(held(shell)).toEqual([regular])
  })

  test('a leading byte-order mark is dropped, and the file rewritten without it', async () => {
    writeFileSync(file, '\ufeff[downloads]\nfolders = ["a\u20acb"]\n')
    native()
    const store = useSettings()
    await store.load(paths())
    expect(store.settings.downloads.folders).toEqual(['a\u20acb'])
    expect(readFileSync(file, 'utf8')).toMatch(/^# quillmar\.toml/)
  })

  test('a file of many problems logs the first twenty and counts the rest', async () => {
    const names = Array.from({ length: 1000 }, (_, i) => `k${i} = 1\n`).join('')
    writeFileSync(file, `[log]\nrecord = true\n${names}`)
    const shell = native()
    const store = useSettings()
    await store.load(paths())
    expect(store.settings.log.record).toBe(true)
    expect(shell.logged()).toEqual([
      ...Array.from({ length: 20 }, (_, i) => `settings: log.k${i} is not one of quillmar's settings`),
      'settings: 980 more problems like these, not logged one by one',
    ])
    expect(readFileSync(file, 'utf8')).toBe(golden.replace('record = false #', 'record = true #'))
  })

  test.each([
    [
      'not TOML',
      () => {
        writeFileSync(file, '[log]\r\nrecord = true\r\nnext = "2030\r\n')
        return readFileSync(file)
      },
      [
        /^settings: could not read the file, /,
        /^settings: leaving .* exactly as it is, and running on factory settings until it's fixed$/,
      ],
    ],
    [
      'not UTF-8, a folder written in Latin-1',
      () => {
        writeFileSync(
          file,
          Buffer.concat([
            Buffer.from('[log]\nrecord = true\n[downloads]\nfolders = ["~/T'),
            Buffer.from([0xe9]),
            Buffer.from('l\u00e9"]\n'),
          ]),
        )
        return readFileSync(file)
      },
      [
        /^settings: could not read the file, line 4 is not UTF-8$/,
        /^settings: leaving .* exactly as it is, and running on factory settings until it's fixed$/,
      ],
    ],
    [
      'nested deeper than settings go, under a key that holds a number',
      () => {
        writeFileSync(file, `[log]\nrecord = true\n[window.x${'.a'.repeat(20_000)}]\n`)
        return readFileSync(file)
      },
      [
        /^settings: could not read the file, its tables and lists nest deeper than 100 levels$/,
        /^settings: leaving .* exactly as it is, and running on factory settings until it's fixed$/,
      ],
    ],
    [
      'a folder, which cannot be read',
      () => {
        mkdirSync(file)
        return null
      },
      [/^settings: leaving alone .*quillmar\.toml, because reading it said: Is a directory \(os error 21\)$/],
    ],
  ])('a file that is %s is left exactly as it was for the whole run', async (_, make, lines) => {
    const before = make()
    const shell = native()
    const store = useSettings()
    await store.load(paths())
    store.settings.appearance.mode = 'dark'
    store.settings.window.x = 40
    store.remember()
    await store.save()
    expect(store.settings.log.record).toBe(false)
    expect(effects(shell)).toEqual(['disk_read'])
    expect(shell.logged()).toHaveLength(lines.length)
    shell.logged().forEach((line, i) => expect(line).toMatch(lines[i]))
    if (before) expect(readFileSync(file)).toEqual(before)
  })

  test('a save while the file is still being read writes nothing over it', async () => {
    const text = golden.replace('record = false # factory false', 'record = true # factory false')
    writeFileSync(file, text)
    let answer = (_: Uint8Array) => {}
    const shell = native({ disk_read: () => new Promise<Uint8Array>((resolve) => (answer = resolve)) })
    const store = useSettings()
    const loading = store.load(paths())
    store.settings.appearance.mode = 'dark'
    await store.save()
    answer(new Uint8Array(readFileSync(file)))
    await loading
    expect(written(shell)).toEqual([])
    expect(readFileSync(file, 'utf8')).toBe(text)
    expect(store.settings.log.record).toBe(true)
  })

  test('without a settings path nothing is read, written or held', async () => {
    const shell = native()
    const store = useSettings()
    await store.load(paths({ settings: '' }))
    store.settings.log.record = true
    store.remember()
    await store.save()
    expect(shell.calls).toEqual([])
    expect(store.paths?.location).toBe(join(root, 'program'))
  })
})

describe('save and remember', () => {
  test('save writes only a changed text; remember holds only a changed text and never writes', async () => {
    writeFileSync(file, golden)
    const shell = native()
    const store = useSettings()
    await store.save()
    store.remember()
    expect(shell.calls).toEqual([])
    await store.load(paths())
    shell.calls.length = 0

    store.settings.window.x = 120
    store.remember()
    store.remember()
    const moved = readFileSync(file, 'utf8')
    expect([shell.names(), moved]).toEqual([['desktop_exit_hold'], golden])

    await store.save()
    await store.save()
    expect(shell.names()).toEqual(['desktop_exit_hold', 'desktop_exit_hold', 'disk_write'])
    expect(readFileSync(file, 'utf8')).toContain('\nx         = 120   # factory 0\n')
    expect(held(shell)).toEqual([readFileSync(file, 'utf8'), readFileSync(file, 'utf8')])
  })

  test('a failed write is logged and tried again at the next save; a refused hold is logged', async () => {
    let refusing = true
    const shell = native({
      disk_write: (args: Record<string, unknown>) => {
        if (refusing) throw 'No space left on device (os error 28)'
        return disk.answers.disk_write(args)
      },
      desktop_exit_hold: refuse('exit: refused'),
    })
    const store = useSettings()
    await store.load(paths())
    await settle()
    expect(existsSync(file)).toBe(false)
    refusing = false
    await store.save()
    await settle()
    expect(readFileSync(file, 'utf8')).toBe(golden)
    expect(shell.logged()).toEqual([
      `settings: first run, so writing ${file} with every setting at its factory value`,
      'settings: handing the file down to core: exit: refused',
      `settings: writing ${file}: No space left on device (os error 28)`,
      'settings: handing the file down to core: exit: refused',
    ])
  })
  test('a choice undone after a failed write is what is held for exit, not the choice', async () => {
    writeFileSync(file, golden)
    const shell = native({ disk_write: refuse('No space left on device (os error 28)') })
    const store = useSettings()
    await store.load(paths())
    store.settings.appearance.mode = 'dark'
    await store.save()
    store.settings.appearance.mode = 'system'
    await store.save()
    expect(held(shell).at(-1)).toBe(golden)
  })
})

describe('download folders', () => {
  const engineLines = (shell: FakeShell) =>
    shell.calls.filter(([n]) => n === 'engine_send').map(([, a]) => JSON.parse(a.line as string))

  async function loaded(folders: string[], overrides: Record<string, Answer | unknown> = {}) {
    const shell = native(overrides)
    const store = useSettings()
    await store.load(paths())
    store.settings.downloads.folders = folders
    shell.calls.length = 0
    return { shell, store }
  }

  test('each folder is checked in order, logged, and the held ones go to the engine', async () => {
    const at = (...names: string[]) => join(root, ...names)
    mkdirSync(at('a'))
    mkdirSync(at('busy'))
    mkdirSync(at('target'))
    symlinkSync(at('target'), at('link'))
    writeFileSync(at('file'), 'x')
    disk.busy.add(at('busy', '.quillmar', 'quillmar.lock'))
    const { shell, store } = await loaded([
      at('a'),
      at('missing'),
      at('file'),
      at('busy'),
      at('a'),
      at('link'),
      '~/x',
    ])
    await store.lockFolders()
    expect(shell.logged()).toEqual([
      `downloads: ${at('a')} \u2192 ${at('a')}, held`,
      `downloads: ${at('missing')} \u2192 ${at('missing')}, missing`,
      `downloads: ${at('file')} \u2192 ${at('file')}, trouble: this is a file, not a folder`,
      `downloads: ${at('busy')} \u2192 ${at('busy')}, busy`,
      `downloads: ${at('a')} \u2192 ${at('a')}, held`,
      `downloads: ${at('link')} \u2192 ${at('link')}, held`,
      `downloads: ~/x \u2192 ${at('home', 'x')}, missing`,
    ])
    expect(store.heldFolders).toEqual([at('a'), at('a'), at('link')])
    expect(engineLines(shell)).toEqual([{ command: 'folders', folders: [at('a'), at('a'), at('link')] }])
    expect(disk.held).toEqual(
      new Set([at('a', '.quillmar', 'quillmar.lock'), at('link', '.quillmar', 'quillmar.lock')]),
    )
    expect(disk.hidden).toContain(at('a', '.quillmar'))
    expect(existsSync(at('missing'))).toBe(false)
  })

  test.each([
    [
      'making or hiding the subfolder fails',
      { disk_hide: refuse('could not hide x') },
      'trouble: could not make .quillmar, could not hide x',
    ],
    [
      'the lock file cannot be taken',
      { lock_take: 'trouble: Permission denied (os error 13)' },
      'trouble: Permission denied (os error 13)',
    ],
  ])('when %s the state says so', async (_, overrides, state) => {
    mkdirSync(join(root, 'd'))
    const { store } = await loaded([join(root, 'd')], overrides)
    await store.lockFolders()
    expect(store.folderStates.get(join(root, 'd'))).toBe(state)
    expect(store.heldFolders).toEqual([])
  })

  test('a refused folders line reaches the caller after the states are kept', async () => {
    mkdirSync(join(root, 'd'))
    const { store } = await loaded([join(root, 'd')], { engine_send: refuse('the engine is not running') })
    await expect(store.lockFolders()).rejects.toBe('the engine is not running')
    expect(store.heldFolders).toEqual([join(root, 'd')])
  })

  test('prepareFolder makes a missing folder, takes its lock and tells the engine', async () => {
    const folder = join(root, 'home', 'Downloads')
    const { shell, store } = await loaded(['~/Downloads'])
    await store.lockFolders()
    expect(store.folderStates.get(folder)).toBe('missing')
    expect(await store.prepareFolder(folder)).toBe('held')
    expect(existsSync(join(folder, '.quillmar', 'quillmar.lock'))).toBe(true)
    expect(shell.logged().at(-1)).toBe(`downloads: prepared ${folder}, held`)
    expect(engineLines(shell)).toEqual([
      { command: 'folders', folders: [] },
      { command: 'folders', folders: [folder] },
    ])
    expect(await store.prepareFolder(folder)).toBe('held')
  })

  test('prepareFolder makes one level only', async () => {
    const folder = join(root, 'none', 'deeper')
    const { store } = await loaded([folder])
    expect(await store.prepareFolder(folder)).toBe(
      'trouble: could not make the folder, No such file or directory (os error 2)',
    )
    expect(store.folderStates.get(folder)).toMatch(/^trouble: could not make the folder/)
  })
})
