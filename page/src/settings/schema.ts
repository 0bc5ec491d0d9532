// The settings record: eight sections, nineteen keys, each with its factory value, comment and check. The order of
// the schema is the order of the file.
import { readShortTick } from '../lib/kestle'
import { packageName, productName, siteHost } from '../lib/product'
import { fontChoices } from '../lib/words'

export type Value = string[] | string | boolean | number

export interface Settings {
  downloads: { folders: string[] }
  associations: { default: string }
  login: { start: boolean }
  log: { record: boolean }
  update: { automatic: boolean; last: string; next: string }
  appearance: { mode: string; font: string }
  window: { x: number; y: number; width: number; height: number; maximized: boolean }
  screen: { x: number; y: number; width: number; height: number; scale: number }
}

export type Section = keyof Settings

export interface Entry {
  readonly section: Section
  readonly key: string
  readonly factory: Value
  readonly comment?: string
  readonly check?: (value: never) => boolean
}

export const sections: readonly Section[] = Object.freeze([
  'downloads',
  'associations',
  'login',
  'log',
  'update',
  'appearance',
  'window',
  'screen',
])

const oneOf =
  (...allowed: readonly string[]) =>
  (value: string) =>
    allowed.includes(value)
const whole = (value: number) => Number.isInteger(value)
const tickOrEmpty = (value: string) => value === '' || readShortTick(value) !== false
const folderText = (value: unknown) =>
  typeof value === 'string' && value.trim() !== '' && !/[\u0000-\u001f\u007f]/.test(value)
const folders = (value: unknown[]) => value.every(folderText)

const p = productName
const entries: Entry[] = [
  {
    section: 'downloads',
    key: 'folders',
    factory: Object.freeze([`~/Downloads/${packageName}`]) as string[],
    check: folders,
    comment:
      `where torrents go, and where ${p} looks for the ones it already has; each folder keeps its own .${packageName} ` +
      `subfolder with the session data of the torrents in it. ~ is your home folder, ./ is the folder ${p} itself is in, ` +
      `so a portable copy can say ./downloads and follow its own drive, and an absolute path like D:/torrents means ` +
      `exactly that place. Written with forward slashes on every platform`,
  },
  {
    section: 'associations',
    key: 'default',
    factory: 'ask',
    check: oneOf('ask', 'yes', 'no'),
    comment:
      `whether ${p} opens torrent files and links, .torrent and .${packageName} files and magnet: and ${packageName}: ` +
      `links: "yes", "no", or "ask". Unless this is "no", a bar at the top of the window asks whenever the system ` +
      `opens any of them with another app, and answering yes there claims them; ${p} never claims them on its own. ` +
      `The system keeps the final say, so on Windows yes may open its settings for you to confirm there. Whatever the ` +
      `answer, ${p} stays in the system's Open with menu for all four`,
  },
  {
    section: 'login',
    key: 'start',
    factory: false,
    comment:
      `whether ${p} runs at startup, starting hidden as you log in, with only its icon near the clock: true or false, ` +
      `on a Mac or Windows. Choosing on the settings page also sets it in the system's own settings, Login Items & ` +
      `Extensions on a Mac and Startup Apps on Windows; and when the two differ, as when it's changed there or here in ` +
      `the file, the settings page offers a link to confirm it there`,
  },
  {
    section: 'log',
    key: 'record',
    factory: false,
    comment:
      `whether ${p} keeps a log, for answering a question about what it did: true writes a file for each time ${p} ` +
      `runs into ${packageName}-logs in your home folder, as things happen. A log names files and links you open, so ` +
      `it's off unless you turn it on`,
  },
  {
    section: 'update',
    key: 'automatic',
    factory: true,
    comment:
      `whether ${p} asks ${siteHost} on its own which version is newest: true or false, on a Mac or Windows, and never ` +
      `in a portable copy. With false, it asks only when you press Check for Update. Below are when it last heard ` +
      `back and when it will next ask, in UTC, like 2026oct22.1830, which you can cut short to a month or a year, like ` +
      `2026dec or 2027; blank next means at the next start`,
  },
  { section: 'update', key: 'last', factory: '', check: tickOrEmpty },
  { section: 'update', key: 'next', factory: '', check: tickOrEmpty },
  {
    section: 'appearance',
    key: 'mode',
    factory: 'system',
    check: oneOf('light', 'dark', 'system'),
    comment:
      `light or dark: "light" or "dark" keeps ${p} that way whatever the system is set to; "system" matches the ` +
      `system's own light or dark setting, and changes when it does`,
  },
  {
    section: 'appearance',
    key: 'font',
    factory: 'system',
    check: oneOf(...fontChoices),
    comment:
      `the typeface: "system" is the one the system sets its own menus and windows in, Segoe UI on Windows and San ` +
      `Francisco on a Mac; "inter" is Inter, with IBM Plex Mono for fixed-width text, both carried by ${p}; "verdana" ` +
      `is Verdana, which drawn today looks the way Tahoma did in Windows programs around 2000, with the same Plex Mono ` +
      `for fixed-width text, and is offered on Windows and the Mac`,
  },
  {
    section: 'window',
    key: 'x',
    factory: 0,
    check: whole,
    comment:
      `where the window was when ${p} last closed it, so it opens there again: the position of its top left corner, ` +
      `then its inner size, in css pixels, which on a Mac are points and on Windows are the screen's pixels divided ` +
      `by its scale. ${p} puts it back only on the screen recorded under [screen], still exactly as it was; otherwise ` +
      `it picks a fresh size and place. A portable copy records none of this, and opens somewhere fresh every time. ` +
      `Zeros mean nothing has been recorded yet`,
  },
  { section: 'window', key: 'y', factory: 0, check: whole },
  { section: 'window', key: 'width', factory: 0, check: whole },
  { section: 'window', key: 'height', factory: 0, check: whole },
  {
    section: 'window',
    key: 'maximized',
    factory: false,
    comment:
      `whether the window was maximized, or zoomed on a Mac, so it opens that way again; the four numbers above are ` +
      `the size and place it goes to when restored`,
  },
  {
    section: 'screen',
    key: 'x',
    factory: 0,
    check: whole,
    comment:
      `the screen the window was on when its place was recorded: its position among your screens and its size, in ` +
      `css pixels, then its scale as a percent, 100 for a plain screen, 200 for a Retina display, 125 for Windows set ` +
      `to 125%. ${p} puts the window back only if a screen matches all five exactly, so a new resolution, scale, or ` +
      `rotation, or the screen unplugged or moved among the others, means a fresh place`,
  },
  { section: 'screen', key: 'y', factory: 0, check: whole },
  { section: 'screen', key: 'width', factory: 0, check: whole },
  { section: 'screen', key: 'height', factory: 0, check: whole },
  { section: 'screen', key: 'scale', factory: 0, check: whole },
]

export const settingsSchema: readonly Entry[] = Object.freeze(entries.map((entry) => Object.freeze(entry)))

export const settingsHeader: readonly string[] = Object.freeze([
  `# ${packageName}.toml \u2014 ${p} reads this file when it starts and writes it when a setting changes, and again as it closes`,
  `# edit this file only while ${p} isn't running: while it runs, including hidden in the tray, it writes the file once more as it closes, over any change made here`,
  `# with ${p} not running, edit the values freely; the comments and the layout are regenerated every time, so notes of your own here will not survive`,
])

// The record as a two-level map, for code that walks the schema.
export type SettingsMap = Record<string, Record<string, Value>>

export function factorySettings(): Settings {
  const record: SettingsMap = {}
  for (const { section, key, factory } of settingsSchema)
    (record[section] ??= {})[key] = Array.isArray(factory) ? [...factory] : factory
  return record as unknown as Settings
}
