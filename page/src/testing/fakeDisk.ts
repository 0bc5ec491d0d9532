// The native disk and lock commands over real files, answering and failing as the native side does.
import { lstatSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import type { Answer } from './fakeShell'

const messages: Record<string, [string, number]> = {
  ENOENT: ['No such file or directory', 2],
  EACCES: ['Permission denied', 13],
  EEXIST: ['File exists', 17],
  ENOTDIR: ['Not a directory', 20],
  EISDIR: ['Is a directory', 21],
}

// Throws the native side's text, "{message} (os error {n})".
function native<T>(run: () => T): T {
  try {
    return run()
  } catch (error) {
    const code = (error as NodeJS.ErrnoException).code ?? ''
    const [message, number] = messages[code] ?? [code, 0]
    throw `${message} (os error ${number})`
  }
}

export interface FakeDisk {
  answers: Record<string, Answer>
  // Lock files another process holds, and those this run has taken.
  busy: Set<string>
  held: Set<string>
  hidden: string[]
}

export function fakeDisk(): FakeDisk {
  const disk: FakeDisk = { answers: {}, busy: new Set(), held: new Set(), hidden: [] }
  const path = (args: Record<string, unknown>) => String(args.path)
  disk.answers = {
    disk_read: (args) => native(() => new Uint8Array(readFileSync(path(args)))),
    disk_write: (args) =>
      native(() => writeFileSync(path(args), Uint8Array.from(args.data as number[]))) ?? null,
    disk_mkdir: (args) => native(() => mkdirSync(path(args))) ?? null,
    disk_stat: (args) =>
      native(() => {
        const stat = lstatSync(path(args))
        return { is_file: stat.isFile(), is_dir: stat.isDirectory(), is_symlink: stat.isSymbolicLink() }
      }),
    disk_hide: (args) => {
      native(() => lstatSync(path(args)))
      disk.hidden.push(path(args))
      return null
    },
    lock_take: (args) => {
      const file = path(args)
      if (disk.busy.has(file)) return 'busy'
      try {
        native(() => writeFileSync(file, '', { flag: 'a' }))
      } catch (error) {
        return `trouble: ${String(error)}`
      }
      disk.held.add(file)
      return 'held'
    },
  }
  return disk
}
