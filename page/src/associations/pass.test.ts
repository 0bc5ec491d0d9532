import { describe, expect, test } from 'vitest'
import type { Paths } from '../native/types'
import { fakeRegistry, type FakeRegistry } from '../testing/fakeRegistry'
import { iconFileOf, placesOf } from './layout'
import { allOurs, readAssociations, sayOpens, writeAssociations, type Given } from './pass'

const folder = '/home/ana/.local/share/quillmar'
const exe = `${folder}/quillmar`
const paths = { location: folder, executable: exe } as Paths
const places = placesOf(paths, true)
const other = '/usr/bin/other'

async function write(registry: FakeRegistry, given: Given, at = places) {
  const lines: string[] = []
  const changed = await writeAssociations(registry, at, given, (line) => lines.push(line))
  return { changed, lines }
}

describe('placesOf', () => {
  test.each([
    [
      'this system',
      { location: folder, executable: exe },
      {
        executable: exe,
        openCommand: `"${exe}" "%1"`,
        programIcon: `${exe},0`,
        documentIcon: `${folder}/torrent.ico,0`,
        applicationsKey: 'Software\\Classes\\Applications\\quillmar',
      },
    ],
    [
      'a path with backslashes',
      {
        location: 'C:\\Users\\ana\\AppData\\Local\\quillmar',
        executable: 'C:\\Users\\ana\\AppData\\Local\\quillmar\\quillmar.exe',
      },
      {
        executable: 'C:\\Users\\ana\\AppData\\Local\\quillmar\\quillmar.exe',
        openCommand: '"C:\\Users\\ana\\AppData\\Local\\quillmar\\quillmar.exe" "%1"',
        programIcon: 'C:\\Users\\ana\\AppData\\Local\\quillmar\\quillmar.exe,0',
        documentIcon: 'C:\\Users\\ana\\AppData\\Local\\quillmar\\torrent.ico,0',
        applicationsKey: 'Software\\Classes\\Applications\\quillmar.exe',
      },
    ],
  ])('%s', (_, given, want) => {
    expect(placesOf(given as Paths, true)).toEqual(want)
    expect(iconFileOf(given as Paths)).toBe(want.documentIcon.slice(0, -2))
  })

  test('without the icon file the file types show the program icon', () => {
    expect(placesOf(paths, false).documentIcon).toBe(`${exe},0`)
  })
})

describe('writeAssociations', () => {
  test('a first pass writes the registration in order, claims nothing and announces the change once', async () => {
    const registry = fakeRegistry()
    const { changed, lines } = await write(registry, '')
    expect(changed).toBe(true)
    expect(registry.notified).toBe(1)
    const cmd = `"${exe}" "%1"`
    const apps = 'Software\\Classes\\Applications\\quillmar'
    const caps = 'Software\\quillmar\\Capabilities'
    expect(lines).toEqual(
      [
        `Software\\Classes\\quillmar.torrent (default) = Torrent File`,
        `Software\\Classes\\quillmar.torrent\\DefaultIcon (default) = ${folder}/torrent.ico,0`,
        `Software\\Classes\\quillmar.torrent\\shell\\open\\command (default) = ${cmd}`,
        `Software\\Classes\\.torrent\\OpenWithProgids quillmar.torrent = `,
        `${apps}\\SupportedTypes .torrent = `,
        `${caps}\\FileAssociations .torrent = quillmar.torrent`,
        `Software\\Classes\\quillmar.quillmar (default) = quillmar File`,
        `Software\\Classes\\quillmar.quillmar\\DefaultIcon (default) = ${folder}/torrent.ico,0`,
        `Software\\Classes\\quillmar.quillmar\\shell\\open\\command (default) = ${cmd}`,
        `Software\\Classes\\.quillmar\\OpenWithProgids quillmar.quillmar = `,
        `${apps}\\SupportedTypes .quillmar = `,
        `${caps}\\FileAssociations .quillmar = quillmar.quillmar`,
        `Software\\Classes\\quillmar.url.magnet (default) = URL:Magnet Link`,
        `Software\\Classes\\quillmar.url.magnet URL Protocol = `,
        `Software\\Classes\\quillmar.url.magnet\\DefaultIcon (default) = ${exe},0`,
        `Software\\Classes\\quillmar.url.magnet\\shell\\open\\command (default) = ${cmd}`,
        `${caps}\\URLAssociations magnet = quillmar.url.magnet`,
        `Software\\Classes\\quillmar.url.quillmar (default) = URL:quillmar Link`,
        `Software\\Classes\\quillmar.url.quillmar URL Protocol = `,
        `Software\\Classes\\quillmar.url.quillmar\\DefaultIcon (default) = ${exe},0`,
        `Software\\Classes\\quillmar.url.quillmar\\shell\\open\\command (default) = ${cmd}`,
        `${caps}\\URLAssociations quillmar = quillmar.url.quillmar`,
        `${apps} FriendlyAppName = quillmar`,
        `${apps}\\shell\\open\\command (default) = ${cmd}`,
        `${caps} ApplicationName = quillmar`,
        `${caps} ApplicationDescription = A BitTorrent client that also checks how reachable this computer is`,
        `Software\\RegisteredApplications quillmar = ${caps}`,
      ].map((line) => `associations: wrote ${line}`),
    )
    expect(await registry.registry_opens('.torrent')).toBeNull()
    expect(await registry.registry_opens('magnet')).toBeNull()
  })

  test('a pass with nothing to change writes nothing and announces nothing', async () => {
    const registry = fakeRegistry()
    await write(registry, 'yes')
    const before = registry.dump()
    expect(await write(registry, 'yes')).toEqual({ changed: false, lines: [] })
    expect(await write(registry, '')).toEqual({ changed: false, lines: [] })
    expect(registry.dump()).toEqual(before)
    expect(registry.notified).toBe(1)
  })

  test.each<[Given, string[]]>([
    ['yes', ['.torrent', '.quillmar', 'magnet', 'quillmar']],
    ['own', ['.quillmar', 'quillmar']],
    ['ask', []],
    ['', []],
  ])('"%s" claims %j', async (given, claimed) => {
    const registry = fakeRegistry()
    await write(registry, given)
    const ours = []
    for (const name of ['.torrent', '.quillmar', 'magnet', 'quillmar'])
      if ((await registry.registry_opens(name))?.executable === exe) ours.push(name)
    expect(ours).toEqual(claimed)
  })

  test('"no" gives back only what is this program\'s', async () => {
    const registry = fakeRegistry()
    await write(registry, 'yes')
    // Another program has since taken .quillmar and the quillmar scheme.
    registry.seed('Software\\Classes\\.quillmar', '', 'other.quillmar')
    registry.seed('Software\\Classes\\quillmar\\shell\\open\\command', '', `"${other}" "%1"`)
    const { lines } = await write(registry, 'no')
    expect(lines).toEqual([
      'associations: removed Software\\Classes\\.torrent (default)',
      'associations: removed Software\\Classes\\magnet',
    ])
    expect(registry.notified).toBe(2)
    expect(await registry.registry_get('user', 'Software\\Classes\\.quillmar', '')).toBe('other.quillmar')
    expect(await registry.registry_get('user', 'Software\\Classes\\quillmar', '')).toBe('URL:quillmar Link')
    expect(await registry.registry_opens('magnet')).toBeNull()
    // The registration stays.
    expect(await registry.registry_get('user', 'Software\\RegisteredApplications', 'quillmar')).toBe(
      'Software\\quillmar\\Capabilities',
    )
    expect(await registry.registry_get('user', 'Software\\Classes\\quillmar.torrent', '')).toBe(
      'Torrent File',
    )
    // Nothing more to give back.
    expect(await write(registry, 'no')).toEqual({ changed: false, lines: [] })
  })

  test('a scheme key whose command differs only in its arguments is not ours to remove', async () => {
    const registry = fakeRegistry()
    registry.seed('Software\\Classes\\magnet\\shell\\open\\command', '', `"${exe}" --other "%1"`)
    const { lines } = await write(registry, 'no')
    expect(lines.filter((l) => l.includes('removed'))).toEqual([])
    expect(await registry.registry_opens('magnet')).toEqual({ program: '', executable: exe })
  })

  test('a failing command ends the writer there, without the change notice', async () => {
    const registry = fakeRegistry()
    await write(registry, 'yes')
    registry.fail(
      'registry_delete_key',
      'registry: could not delete Software\\Classes\\magnet, windows error 5',
    )
    await expect(write(registry, 'no')).rejects.toBe(
      'registry: could not delete Software\\Classes\\magnet, windows error 5',
    )
    expect(registry.notified).toBe(1)
    // The file type before the failing step was given back.
    expect(await registry.registry_get('user', 'Software\\Classes\\.torrent', '')).toBeNull()
  })

  test("a failing read of a default counts as another program's", async () => {
    const registry = fakeRegistry()
    await write(registry, 'yes')
    registry.fail('registry_get', 'registry: could not read Software\\Classes\\.torrent, windows error 5')
    expect((await write(registry, 'no')).lines).toEqual([])
  })
})

describe('readAssociations', () => {
  test('asks for each of the four in order, and one failing question leaves only that one empty', async () => {
    const registry = fakeRegistry()
    await write(registry, 'yes')
    const asked: string[] = []
    const lines: string[] = []
    const opens = await readAssociations(
      {
        ...registry,
        registry_opens: (name) => {
          asked.push(name)
          return name === 'magnet'
            ? Promise.reject('registry: could not ask what opens magnet')
            : registry.registry_opens(name)
        },
      },
      (line) => lines.push(line),
    )
    expect(asked).toEqual(['.torrent', '.quillmar', 'magnet', 'quillmar'])
    expect(lines).toEqual([
      'associations: could not ask what opens magnet, registry: could not ask what opens magnet',
    ])
    expect(sayOpens(opens)).toBe(
      `associations: opens .torrent with ${exe}, .quillmar with ${exe}, magnet with nothing, quillmar with ${exe}`,
    )
    expect(opens['.torrent']).toEqual({ program: 'quillmar.torrent', executable: exe })
  })

  test('all four are ours by the program path without regard to case', async () => {
    const mine = { program: '', executable: exe.toUpperCase() }
    const four = { '.torrent': mine, '.quillmar': mine, magnet: mine, quillmar: mine }
    expect(allOurs(four, exe)).toBe(true)
    expect(allOurs({ ...four, magnet: { program: '', executable: other } }, exe)).toBe(false)
    expect(allOurs({ ...four, quillmar: null }, exe)).toBe(false)
    expect(allOurs({}, exe)).toBe(false)
  })
})
