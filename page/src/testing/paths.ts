// A Paths record for tests: an installed-style copy of a user "u", with any field replaced.
import type { Paths } from '../native/types'

export function testPaths(overrides: Partial<Paths> = {}): Paths {
  return {
    mode: 'installed',
    location: '/opt/quillmar',
    executable: '/opt/quillmar/quillmar',
    installer: '',
    home: '/home/u',
    data: '/home/u/.local/share/quillmar',
    settings: '/home/u/.local/share/quillmar/quillmar.toml',
    state: '/home/u/.local/share/quillmar/state',
    ...overrides,
  }
}
