import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installedCopy, type Copy } from '../testing/installedCopy'
import { refuse, type Answer } from '../testing/fakeShell'
import { defaultAppsAddress, useAssociations } from './associations'

const other = '/usr/bin/other'
const setting = (answer: string) => `[associations]\ndefault = "${answer}"\n`
const settle = () => new Promise((resolve) => setTimeout(resolve, 5))
let copy: Copy

// Another program holds .torrent, as the system answers whatever the registry says.
function seedOther(c: Copy) {
  c.registry.seed('Software\\Classes\\other.torrent\\shell\\open\\command', '', `"${other}" "%1"`)
  c.registry.seed('Software\\Classes\\.torrent', '', 'other.torrent')
}

// The system keeps opening .torrent with another program whatever this one writes, as a user choice does.
const stubborn =
  (c: Copy): Answer =>
  (args) =>
    args.name === '.torrent'
      ? { program: 'other.torrent', executable: other }
      : c.registry.answers.registry_opens(args)

async function started(text: string, answers: Record<string, Answer | unknown> = {}, installed = true) {
  copy = await installedCopy(text, answers, { installed })
  const store = useAssociations()
  await store.start(copy.paths)
  copy.shell.calls.length = 0
  return store
}
const opened = () => copy.shell.calls.filter(([n]) => n === 'process_open').map(([, a]) => a.target)
const writes = () => copy.lines('associations').filter((l) => l.startsWith('associations: wrote '))
const defaults = async () => {
  const names = []
  for (const name of ['.torrent', '.quillmar', 'magnet', 'quillmar'])
    if ((await copy.registry.registry_opens(name))?.executable === copy.paths.executable) names.push(name)
  return names
}

beforeEach(() => setActivePinia(createPinia()))
afterEach(() => copy.remove())

describe('start', () => {
  test('an installed copy registers itself, claims nothing even when the answer is yes, and raises the bar', async () => {
    copy = await installedCopy(setting('yes'))
    seedOther(copy)
    const store = useAssociations()
    await store.start(copy.paths)
    expect(store.installed).toBe(true)
    expect(await defaults()).toEqual([])
    expect(writes()).toHaveLength(27)
    expect(copy.registry.notified).toBe(1)
    const lines = copy.lines('associations')
    expect(lines[0]).toBe('associations: pass, answer yes')
    expect(lines.slice(-2)).toEqual([
      `associations: opens .torrent with ${other}, .quillmar with nothing, magnet with nothing, quillmar with nothing`,
      'associations: bar up',
    ])
    expect(store.bannerUp).toBe(true)
    expect(store.opens['.torrent']).toEqual({ program: 'other.torrent', executable: other })
  })

  test("the icon beside the program is the file types' icon", async () => {
    copy = await installedCopy(setting('ask'), { disk_stat: () => ({ is_file: true }) })
    await useAssociations().start(copy.paths)
    expect(copy.shell.calls.find(([n]) => n === 'disk_stat')?.[1]).toEqual({
      path: `${copy.paths.location}/torrent.ico`,
    })
    expect(
      await copy.registry.registry_get('user', 'Software\\Classes\\quillmar.torrent\\DefaultIcon', ''),
    ).toBe(`${copy.paths.location}/torrent.ico,0`)
  })

  test('a copy that is not installed touches nothing, shows no bar and ignores answers', async () => {
    const store = await started(setting('ask'), {}, false)
    const file = copy.file()
    await store.choose('yes')
    copy.shell.emit('window:focus', true)
    await settle()
    expect(store.installed).toBe(false)
    expect(store.bannerUp).toBe(false)
    expect(store.opens).toEqual({})
    expect(copy.registry.dump()).toEqual([])
    expect(copy.shell.names()).toEqual([])
    expect(copy.file()).toBe(file)
  })
})

describe('choose', () => {
  test("a yes claims all four, saves the answer, and with all four ours takes the bar down without the system's page", async () => {
    const store = await started(setting('ask'))
    expect(store.bannerUp).toBe(true)
    await store.choose('yes')
    expect(await defaults()).toEqual(['.torrent', '.quillmar', 'magnet', 'quillmar'])
    expect(copy.file()).toContain('default = "yes"')
    expect(store.answer).toBe('yes')
    expect(store.bannerUp).toBe(false)
    expect(opened()).toEqual([])
    const lines = copy.lines('associations')
    expect(lines[0]).toBe('associations: the user chose yes')
    expect(lines[1]).toBe('associations: pass, answer yes, just given')
    expect(lines.at(-1)).toBe('associations: bar down')
  })

  test('a repeated yes claims only the own types, and the return to the window claims the rest', async () => {
    const store = await started(setting('yes'))
    seedOther(copy)
    await store.choose('yes')
    expect(copy.lines('associations')[0]).toBe('associations: the user chose yes again')
    expect(await defaults()).toEqual(['.quillmar', 'quillmar'])
    expect(opened()).toEqual([defaultAppsAddress])
    expect(defaultAppsAddress).toBe('ms-settings:defaultapps?registeredAppUser=quillmar')

    copy.shell.calls.length = 0
    copy.shell.emit('window:focus', false)
    copy.shell.emit('window:focus', true)
    await settle()
    expect(copy.lines('associations').slice(0, 2)).toEqual([
      'associations: back from Settings, writing the legacy associations under the yes given again',
      'associations: pass, answer yes, just given',
    ])
    expect(await defaults()).toEqual(['.torrent', '.quillmar', 'magnet', 'quillmar'])
    expect(store.bannerUp).toBe(false)

    // The flag is spent: the next return is a plain pass.
    copy.shell.calls.length = 0
    copy.shell.emit('window:focus', true)
    await settle()
    expect(copy.lines('associations')).toEqual([
      'associations: pass, answer yes',
      `associations: opens ${['.torrent', '.quillmar', 'magnet', 'quillmar'].map((n) => `${n} with ${copy.paths.executable}`).join(', ')}`,
    ])
  })

  test('a first yes that the system overrides sends the user to its page without the returning flag', async () => {
    const store = await started(setting('ask'))
    copy.answers.registry_opens = stubborn(copy)
    await store.choose('yes')
    expect(opened()).toEqual([defaultAppsAddress])
    expect(store.bannerUp).toBe(true)
    copy.shell.calls.length = 0
    copy.shell.emit('window:focus', true)
    await settle()
    expect(copy.lines('associations')[0]).toBe('associations: pass, answer yes')
  })

  test('a no gives back the defaults and takes the bar down; ask keeps it up', async () => {
    const store = await started(setting('ask'))
    await store.choose('yes')
    seedOther(copy)
    copy.shell.emit('window:focus', true)
    await settle()
    expect(store.bannerUp).toBe(true)
    await store.choose('no')
    expect(await defaults()).toEqual([])
    expect(await copy.registry.registry_get('user', 'Software\\Classes\\.torrent', '')).toBe('other.torrent')
    expect(copy.lines('associations').filter((l) => l.includes('removed'))).toEqual([
      'associations: removed Software\\Classes\\.quillmar (default)',
      'associations: removed Software\\Classes\\magnet',
      'associations: removed Software\\Classes\\quillmar',
    ])
    expect(store.bannerUp).toBe(false)
    await store.choose('ask')
    expect(store.bannerUp).toBe(true)
    expect(copy.file()).toContain('default = "ask"')
  })

  test("a failure to open the system's page is logged and the answer stays saved", async () => {
    const store = await started(setting('ask'), {
      process_open: refuse('process: no handler for ms-settings'),
    })
    copy.answers.registry_opens = stubborn(copy)
    await store.choose('yes')
    expect(copy.lines('associations').at(-1)).toBe(
      'associations: could not open Windows Settings, process: no handler for ms-settings',
    )
    expect(copy.file()).toContain('default = "yes"')
  })
})

describe('passes', () => {
  test('a closed bar stays down for the run', async () => {
    const store = await started(setting('ask'))
    store.dismiss()
    expect(store.bannerUp).toBe(false)
    copy.shell.emit('window:focus', true)
    await settle()
    expect(store.bannerUp).toBe(false)
    expect(copy.lines('associations').filter((l) => l.includes('bar'))).toEqual(['associations: bar closed'])
  })

  test('a failing command ends the pass: its trouble is logged and what was read before stays', async () => {
    const store = await started(setting('ask'))
    seedOther(copy)
    copy.registry.fail(
      'registry_set',
      'registry: could not write Software\\Classes\\.torrent, windows error 5',
    )
    copy.shell.calls.length = 0
    await store.choose('yes')
    expect(copy.lines('associations').slice(-1)).toEqual([
      'associations: trouble, registry: could not write Software\\Classes\\.torrent, windows error 5',
    ])
    expect(store.opens['.torrent']).toBeNull()
    expect(store.bannerUp).toBe(true)
    expect(copy.shell.names()).not.toContain('registry_notify')
  })

  test('passes from choices and focus gains never overlap', async () => {
    const store = await started(setting('ask'))
    copy.shell.emit('window:focus', true)
    const chosen = store.choose('yes')
    copy.shell.emit('window:focus', true)
    await chosen
    await settle()
    const marks = copy
      .lines('associations')
      .filter((l) => / pass, | opens /.test(l))
      .map((l) => (l.includes(' pass, ') ? 'pass' : 'opens'))
    expect(marks).toEqual(['pass', 'opens', 'pass', 'opens', 'pass', 'opens'])
  })
})
