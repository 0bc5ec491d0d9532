// What the paths say about this copy of the program.
import type { Paths } from '../native/types'

export function isInstalled(paths: Paths): boolean {
  return paths.installer !== '' && paths.location.toLowerCase() === paths.installer.toLowerCase()
}

export function isPortable(paths: Paths): boolean {
  return paths.mode === 'portable'
}

export function sayInstall(paths: Paths): string {
  return isInstalled(paths) ? 'installed' : isPortable(paths) ? 'portable' : 'not installed'
}
