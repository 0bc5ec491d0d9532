// What the paths say about this copy of the program, and where a folder setting points.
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

// "~" is the home folder, "./" the program's own folder, a drive or a leading slash an exact place, and anything
// else lies in the program's folder. Nothing else is normalised: ".." stays.
export function resolveFolder(setting: string, location: string, home: string): string {
  const given = setting.replaceAll('\\', '/')
  const separator = location.includes('\\') ? '\\' : '/'
  let base: string
  let rest: string
  if (given === '~' || given.startsWith('~/')) [base, rest] = [home, given.slice(1)]
  else if (given === '.' || given.startsWith('./')) [base, rest] = [location, given.slice(1)]
  else if (given.startsWith('/') || /^[A-Za-z]:/.test(given))
    return separator === '\\' ? given.replaceAll('/', '\\') : given
  else [base, rest] = [location, `/${given}`]
  if (base === '') return ''
  return [base, ...rest.split('/').filter((piece) => piece !== '')].join(separator)
}
