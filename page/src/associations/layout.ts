// The file types and link schemes the program opens, and the registry places and texts it writes for them.
import { packageName, productName } from '../lib/product'
import type { Paths } from '../native/types'

export interface Kind {
  name: string
  progId: string
  typeName: string
  scheme: boolean
  own: boolean
}

// In this order in every loop and every log line.
export const kinds: readonly Kind[] = Object.freeze([
  { name: '.torrent', progId: `${productName}.torrent`, typeName: 'Torrent File', scheme: false, own: false },
  {
    name: `.${packageName}`,
    progId: `${productName}.${packageName}`,
    typeName: `${productName} File`,
    scheme: false,
    own: true,
  },
  {
    name: 'magnet',
    progId: `${productName}.url.magnet`,
    typeName: 'URL:Magnet Link',
    scheme: true,
    own: false,
  },
  {
    name: packageName,
    progId: `${productName}.url.${packageName}`,
    typeName: `URL:${productName} Link`,
    scheme: true,
    own: true,
  },
])

export const classes = (key: string) => `Software\\Classes\\${key}`
export const capabilitiesKey = `Software\\${productName}\\Capabilities`
export const registeredKey = 'Software\\RegisteredApplications'
export const iconName = 'torrent.ico'

// What a pass writes that comes from where the program is.
export interface Places {
  executable: string
  openCommand: string
  programIcon: string
  documentIcon: string
  applicationsKey: string
}

// A path's separator: a backslash when it holds one, else a forward slash.
const separatorOf = (path: string) => (path.includes('\\') ? '\\' : '/')

// The icon file that ships beside the program, which the file types show when it is there.
export const iconFileOf = (paths: Paths) => `${paths.location}${separatorOf(paths.location)}${iconName}`

export function placesOf(paths: Paths, iconFound: boolean): Places {
  const executable = paths.executable
  const programIcon = `${executable},0`
  const fileName = executable.slice(executable.lastIndexOf(separatorOf(executable)) + 1)
  return {
    executable,
    openCommand: `"${executable}" "%1"`,
    programIcon,
    documentIcon: iconFound ? `${iconFileOf(paths)},0` : programIcon,
    applicationsKey: classes(`Applications\\${fileName}`),
  }
}
