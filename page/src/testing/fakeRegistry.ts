// The registry commands over an in-memory registry that behaves as the native store does: key and value names
// without regard to case, a write that changes nothing answers false, a removal of something absent answers false,
// and what opens a type is worked out from the classes keys.
import type { RegistryCommands } from '../lib/registry'
import type { Opener } from '../native/types'
import type { Answer } from './fakeShell'

type Data = string | number[]

const CLASSES = 'Software\\Classes'

export interface FakeRegistry extends RegistryCommands {
  // For the fake shell.
  answers: Record<string, Answer>
  // Seeds a value as another program or the system would; binary data is a list of bytes.
  seed(key: string, name: string, data: Data): void
  // Every value as "{key} {name} = {data}", sorted, names as first written.
  dump(): string[]
  // Makes a command fail with the text until `heal`.
  fail(command: string, text: string): void
  heal(): void
  notified: number
}

export function fakeRegistry(): FakeRegistry {
  // Lower-cased key path to its name as made and its values by lower-cased name.
  const keys = new Map<string, { name: string; values: Map<string, { name: string; data: Data }> }>()
  const failing = new Map<string, string>()

  const check = (command: string) => {
    const text = failing.get(command)
    if (text !== undefined) throw text
  }
  const full = (root: string, key: string) => {
    if (root === 'user') return key
    if (root === 'classes') return key ? `${CLASSES}\\${key}` : CLASSES
    throw `registry: no root named ${root}; it's classes or user`
  }
  const value = (key: string, name: string) => keys.get(key.toLowerCase())?.values.get(name.toLowerCase())
  const make = (key: string) => {
    const parts = key.split('\\')
    for (let n = 1; n <= parts.length; n++) {
      const path = parts.slice(0, n).join('\\')
      if (!keys.has(path.toLowerCase())) keys.set(path.toLowerCase(), { name: path, values: new Map() })
    }
    return keys.get(key.toLowerCase())!
  }
  const put = (key: string, name: string, data: Data) =>
    make(key).values.set(name.toLowerCase(), { name, data })
  const text = (key: string, name: string) => {
    const found = value(key, name)?.data
    return typeof found === 'string' ? found : null
  }
  const commandOf = (key: string) => text(`${CLASSES}\\${key}\\shell\\open\\command`, '')
  const firstWord = (command: string) => {
    const trimmed = command.trimStart()
    if (trimmed.startsWith('"')) return trimmed.slice(1).split('"')[0]
    return trimmed.split(/[ \t]/)[0]
  }

  const sync = {
    registry_get(root: string, key: string, name: string): string | null {
      check('registry_get')
      return text(full(root, key), name)
    },
    registry_get_binary(root: string, key: string, name: string): number[] | null {
      check('registry_get_binary')
      const found = value(full(root, key), name)?.data
      return Array.isArray(found) ? [...found] : null
    },
    registry_set(key: string, name: string, data: string): boolean {
      check('registry_set')
      if (text(key, name) === data) return false
      put(key, name, data)
      return true
    },
    registry_delete(key: string, name: string): boolean {
      check('registry_delete')
      return keys.get(key.toLowerCase())?.values.delete(name.toLowerCase()) ?? false
    },
    registry_delete_key(key: string): boolean {
      check('registry_delete_key')
      const lower = key.toLowerCase()
      if (!keys.has(lower)) return false
      for (const path of [...keys.keys()])
        if (path === lower || path.startsWith(`${lower}\\`)) keys.delete(path)
      return true
    },
    registry_notify(): null {
      check('registry_notify')
      registry.notified += 1
      return null
    },
    // A type names its ProgID, whose open command (else the type's own) names the program; a scheme's own key
    // holds its command.
    registry_opens(name: string): Opener | null {
      check('registry_opens')
      let program = ''
      let command: string | null = null
      if (name.startsWith('.')) {
        const progId = text(`${CLASSES}\\${name}`, '')
        if (progId && !progId.includes('\\')) {
          program = progId
          command = commandOf(progId)
        }
      }
      command ??= commandOf(name)
      const executable = command === null ? '' : firstWord(command)
      return executable ? { program, executable } : null
    },
  }
  type Sync = typeof sync
  const wrap =
    <K extends keyof Sync>(k: K) =>
    (...args: Parameters<Sync[K]>) =>
      new Promise((resolve) => resolve((sync[k] as (...a: unknown[]) => unknown)(...args)))

  const registry: FakeRegistry = {
    registry_get: wrap('registry_get') as FakeRegistry['registry_get'],
    registry_get_binary: wrap('registry_get_binary') as FakeRegistry['registry_get_binary'],
    registry_set: wrap('registry_set') as FakeRegistry['registry_set'],
    registry_delete: wrap('registry_delete') as FakeRegistry['registry_delete'],
    registry_delete_key: wrap('registry_delete_key') as FakeRegistry['registry_delete_key'],
    registry_notify: wrap('registry_notify') as FakeRegistry['registry_notify'],
    registry_opens: wrap('registry_opens') as FakeRegistry['registry_opens'],
    answers: {
      registry_get: (a) => sync.registry_get(String(a.root), String(a.key), String(a.name)),
      registry_get_binary: (a) => sync.registry_get_binary(String(a.root), String(a.key), String(a.name)),
      registry_set: (a) => sync.registry_set(String(a.key), String(a.name), String(a.value)),
      registry_delete: (a) => sync.registry_delete(String(a.key), String(a.name)),
      registry_delete_key: (a) => sync.registry_delete_key(String(a.key)),
      registry_notify: () => sync.registry_notify(),
      registry_opens: (a) => sync.registry_opens(String(a.name)),
    },
    seed: put,
    dump: () =>
      [...keys.values()]
        .flatMap(({ name: key, values }) =>
          [...values.values()].map(({ name, data }) => `${key} ${name || '(default)'} = ${String(data)}`),
        )
        .sort(),
    fail: (command, text) => failing.set(command, text),
    heal: () => failing.clear(),
    notified: 0,
  }
  return registry
}
