import { describe, expect, test } from 'vitest'
import type { Paths } from '../native/types'
import { isInstalled, isPortable, resolveFolder, sayInstall } from './paths'

describe('resolveFolder', () => {
  const win = { home: 'C:\\Users\\ana', location: 'C:\\Users\\ana\\AppData\\Local\\quillmar' }
  const posix = { home: '/home/ana', location: '/home/ana/.local/share/quillmar' }
  test.each([
    [win, '~/Downloads/quillmar', 'C:\\Users\\ana\\Downloads\\quillmar'],
    [win, './downloads', 'C:\\Users\\ana\\AppData\\Local\\quillmar\\downloads'],
    [win, 'torrents', 'C:\\Users\\ana\\AppData\\Local\\quillmar\\torrents'],
    [win, 'D:/torrents', 'D:\\torrents'],
    [win, 'D:\\torrents', 'D:\\torrents'],
    [win, '~', 'C:\\Users\\ana'],
    [win, '.', 'C:\\Users\\ana\\AppData\\Local\\quillmar'],
    [win, '~/Downloads//x/', 'C:\\Users\\ana\\Downloads\\x'],
    [win, '~\\Downloads\\x', 'C:\\Users\\ana\\Downloads\\x'],
    [win, '../shared', 'C:\\Users\\ana\\AppData\\Local\\quillmar\\..\\shared'],
    [{ ...win, home: '' }, '~/x', ''],
    [{ ...win, location: '' }, 'torrents', ''],
    [posix, '~/Downloads/quillmar', '/home/ana/Downloads/quillmar'],
    [posix, './downloads', '/home/ana/.local/share/quillmar/downloads'],
    [posix, 'torrents', '/home/ana/.local/share/quillmar/torrents'],
    [posix, '/srv/torrents', '/srv/torrents'],
    [posix, '/srv//torrents/', '/srv//torrents/'],
    [posix, 'D:\\torrents', 'D:/torrents'],
    [posix, '~', '/home/ana'],
    [posix, '~/Downloads//x/', '/home/ana/Downloads/x'],
    [posix, '~ana/x', '/home/ana/.local/share/quillmar/~ana/x'],
    [{ ...posix, home: '' }, '~/x', ''],
  ])('%j: %s is %s', ({ home, location }, setting, path) => {
    expect(resolveFolder(setting, location, home)).toBe(path)
  })
})

describe('install words', () => {
  const paths = (mode: string, location: string, installer: string): Paths => ({
    mode,
    location,
    installer,
    executable: '',
    home: '',
    data: '',
    settings: '',
    state: '',
  })
  test.each([
    [
      paths(
        'installed',
        'C:\\Users\\Ana\\AppData\\Local\\quillmar',
        'c:\\users\\ana\\appdata\\local\\QUILLMAR',
      ),
      true,
      false,
      'installed',
    ],
    [paths('portable', '/media/stick/quillmar', '/home/ana/.local/share/quillmar'), false, true, 'portable'],
    [paths('portable', '/a', '/a'), true, true, 'installed'],
    [paths('regular', '/opt/quillmar', '/home/ana/.local/share/quillmar'), false, false, 'not installed'],
    [paths('regular', '', ''), false, false, 'not installed'],
  ])('%j', (given, installed, portable, words) => {
    expect([isInstalled(given), isPortable(given), sayInstall(given)]).toEqual([installed, portable, words])
  })
})
