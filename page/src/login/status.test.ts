import { describe, expect, test } from 'vitest'
import { fakeRegistry } from '../testing/fakeRegistry'
import { approvalKey, applyChoice, differs, entryText, loginStatus, runKey, type LoginStatus } from './status'

const entry = entryText('/home/ana/.local/share/quillmar/quillmar', '--login')

describe('loginStatus', () => {
  test.each<[string, string | null, number[] | null, LoginStatus]>([
    ['no entry', null, null, 'absent'],
    ["another copy's entry", '"/opt/quillmar/quillmar" --login', [1], 'absent'],
    ['other case', entry.toUpperCase(), null, 'absent'],
    ['the entry with no approval value', entry, null, 'on'],
    ['an empty approval value', entry, [], 'on'],
    ['an even first byte', entry, [2, 1], 'on'],
    ['bit 0 set', entry, [1], 'off'],
    ['bit 0 set among more', entry, [3, 0, 0, 0], 'off'],
  ])('%s', async (_, run, approval, want) => {
    const registry = fakeRegistry()
    if (run !== null) registry.seed(runKey, 'quillmar', run)
    if (approval !== null) registry.seed(approvalKey, 'quillmar', approval)
    expect(await loginStatus(registry, entry)).toBe(want)
  })

  test('the entry text quotes the program and adds the login argument', () => {
    expect(entry).toBe('"/home/ana/.local/share/quillmar/quillmar" --login')
  })
})

test.each<[boolean, number, LoginStatus, boolean, boolean]>([
  [true, 0, 'off', true, true],
  [true, 0, 'absent', true, true],
  [true, 0, 'on', false, true],
  [true, 0, 'off', false, false],
  [true, 0, 'on', true, false],
  [true, 1, 'off', true, false],
  [true, 0, '', true, false],
  [false, 0, 'off', true, false],
])(
  'differs: installed %s, %i under way, status "%s", wanted %s: %s',
  (installed, pending, status, wanted, want) => {
    expect(differs(installed, pending, status, wanted)).toBe(want)
  },
)

describe('applyChoice', () => {
  test.each<[boolean, LoginStatus, string | null, string | null, string[]]>([
    [true, 'absent', null, entry, ['login: wrote the entry']],
    [true, 'absent', '"/opt/other" --login', entry, ['login: wrote the entry']],
    [true, 'off', entry, entry, []],
    [true, 'on', entry, entry, []],
    [false, 'on', entry, null, ['login: removed the entry']],
    [false, 'off', entry, null, ['login: removed the entry']],
    [false, '', null, null, []],
    [false, 'absent', '"/opt/other" --login', '"/opt/other" --login', []],
  ])('yes %s with status "%s" over %j leaves %j', async (yes, status, before, after, lines) => {
    const registry = fakeRegistry()
    if (before !== null) registry.seed(runKey, 'quillmar', before)
    registry.seed(approvalKey, 'quillmar', [1])
    const logged: string[] = []
    await applyChoice(registry, yes, status, entry, (line) => logged.push(line))
    expect(await registry.registry_get('user', runKey, 'quillmar')).toBe(after)
    expect(logged).toEqual(lines)
    // The approval value is the system's and is never touched.
    expect(await registry.registry_get_binary('user', approvalKey, 'quillmar')).toEqual([1])
  })
})
