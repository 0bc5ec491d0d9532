// An installed copy for the store tests: its paths in a temporary folder, a settings file read by the settings
// store, the disk over real files and the registry in memory.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Paths } from '../native/types'
import { useSettings } from '../stores/settings'
import { fakeDisk } from './fakeDisk'
import { fakeRegistry, type FakeRegistry } from './fakeRegistry'
import { installShell, type Answer, type FakeShell } from './fakeShell'

export interface Copy {
  root: string
  paths: Paths
  registry: FakeRegistry
  shell: FakeShell
  // The table the shell answers from, which a test may change as it goes.
  answers: Record<string, Answer | unknown>
  // The settings file's text as written last.
  file(): string
  // Log lines from the given area only.
  lines(area: string): string[]
  remove(): void
}

export async function installedCopy(
  settings: string,
  answers: Record<string, Answer | unknown> = {},
  { installed = true } = {},
): Promise<Copy> {
  const root = mkdtempSync(join(tmpdir(), 'quillmar-copy-'))
  const location = join(root, 'quillmar')
  const data = join(root, 'data')
  mkdirSync(location)
  mkdirSync(data)
  const paths: Paths = {
    mode: 'regular',
    location,
    executable: join(location, 'quillmar'),
    installer: installed ? location.toUpperCase() : join(root, 'elsewhere'),
    home: root,
    data,
    settings: join(data, 'quillmar.toml'),
    state: join(data, 'state'),
  }
  writeFileSync(paths.settings, settings)
  const registry = fakeRegistry()
  const table = { ...fakeDisk().answers, ...registry.answers, ...answers }
  const shell = installShell(table)
  await useSettings().load(paths)
  shell.calls.length = 0
  return {
    root,
    paths,
    registry,
    shell,
    answers: table,
    file: () => readFileSync(paths.settings, 'utf8'),
    lines: (area) => shell.logged().filter((line) => line.startsWith(`${area}: `)),
    remove: () => rmSync(root, { recursive: true, force: true }),
  }
}
