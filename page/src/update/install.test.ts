import { describe, expect, test } from 'vitest'
import { installFound, type InstallCommands } from './install'

const places = { data: '/d', work: '/d/update', download: '/d/update/quillmar.exe' }
const sha = 'c'.repeat(64)

// Commands that record each call and answer from the table; a function answer may throw the native text.
function commands(answers: Partial<Record<keyof InstallCommands, unknown>> = {}) {
  const calls: string[] = []
  const fake = new Proxy({} as InstallCommands, {
    get:
      (_, name: keyof InstallCommands) =>
      async (...args: unknown[]) => {
        calls.push(`${name} ${args.map((a) => JSON.stringify(a)).join(' ')}`)
        const answer = answers[name]
        return typeof answer === 'function' ? answer(...args) : (answer ?? null)
      },
  })
  return { fake, calls }
}
const refuse = (text: string) => () => {
  throw text
}

describe('installFound', () => {
  test('a download whose hash matches is made startable and started, and the work folder stays', async () => {
    const { fake, calls } = commands({ disk_space: 2 ** 31, net_get: sha })
    const lines: string[] = []
    expect(await installFound(fake, places, sha, (l) => lines.push(l))).toBe('')
    expect(calls).toEqual([
      'disk_rmtree "/d/update"',
      'disk_space "/d"',
      'disk_mkdir "/d/update"',
      'net_get "https://quillmar.example/quillmar.exe" 52428800 600 "/d/update/quillmar.exe"',
      `disk_allow_run "/d/update/quillmar.exe" "${sha}"`,
      'process_start "/d/update/quillmar.exe" []',
    ])
    expect(lines).toEqual([
      'update: downloading https://quillmar.example/quillmar.exe to /d/update/quillmar.exe',
      'update: starting /d/update/quillmar.exe, which asks this copy to exit',
    ])
  })

  test.each<[string, Partial<Record<keyof InstallCommands, unknown>>, string, string]>([
    ['too little room', { disk_space: 1073741823 }, '1023 MB free, under updateSpace', 'disk_space'],
    [
      'no answer about room',
      { disk_space: refuse('No such file or directory (0x80070002)') },
      'No such file or directory (0x80070002)',
      'disk_space',
    ],
    [
      'a work folder that cannot be made',
      { disk_mkdir: refuse('Permission denied (os error 13)') },
      'Permission denied (os error 13)',
      'disk_mkdir',
    ],
    ['a failed download', { net_get: refuse('net: HTTP 404') }, 'net: HTTP 404', 'net_get'],
    [
      'another file',
      { net_get: 'd'.repeat(64) },
      'the download is not the file the sidecar describes',
      'net_get',
    ],
    [
      'a file that changed since',
      { net_get: sha, disk_allow_run: refuse('disk: not the file') },
      'disk: not the file',
      'disk_allow_run',
    ],
    [
      'a start that fails',
      { net_get: sha, process_start: refuse('Exec format error (os error 8)') },
      'Exec format error (os error 8)',
      'process_start',
    ],
  ])('%s ends with its outcome and removes the work folder', async (_, answers, outcome, last) => {
    const { fake, calls } = commands({ disk_space: 2 ** 31, ...answers })
    expect(await installFound(fake, places, sha, () => {})).toBe(outcome)
    const names = calls.map((c) => c.split(' ')[0])
    expect(names.slice(names.indexOf(last))).toEqual([last, 'disk_rmtree'])
    if (last !== 'process_start') expect(names).not.toContain('process_start')
  })

  test('a work folder that cannot be removed first does not stop the install', async () => {
    const { fake } = commands({
      disk_space: 2 ** 31,
      net_get: sha,
      disk_rmtree: refuse('No such file or directory (os error 2)'),
    })
    expect(await installFound(fake, places, sha, () => {})).toBe('')
  })
})
