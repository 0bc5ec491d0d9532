// Reads the settings file: every value of the right kind that passes its check is taken, everything else is
// reported as a problem text and left at its factory value.
import { parse, TomlError } from 'smol-toml'
import { excerpt } from '../lib/kestle'
import { productName } from '../lib/product'
import { dateTexts, datesIn, isCalendarDay } from './dates'
import { readRegular } from './regular'
import { factorySettings, settingsSchema, type Settings, type SettingsMap } from './schema'
import { sayValue } from './write'

export interface ReadSettings {
  settings: Settings
  problems: string[]
  parsed: boolean
}

type Table = Record<string, unknown>

// Tables come back with a null prototype; arrays and dates are objects that are not tables.
function isTable(value: unknown): value is Table {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && !(value instanceof Date)
}

const kindWord = (value: unknown) =>
  Array.isArray(value) ? 'a list' : (typeof value as 'string' | 'boolean' | 'number')

// The reader's message names the fault; its line and column follow it, as one line.
function readerMessage(error: unknown): string {
  const first = String(error instanceof Error ? error.message : error).split('\n', 1)[0]
  return error instanceof TomlError ? `${first}, at line ${error.line}, column ${error.column}` : first
}

// Deeper than any setting goes, shallow enough that the problem texts, which recurse once per level, stay far
// inside the stack.
export const depthMax = 100

// Whether tables and lists nest deeper than depthMax, found without recursion.
function nestsDeeper(document: Table): boolean {
  const stack: [unknown, number][] = [[document, 0]]
  for (let top = stack.pop(); top; top = stack.pop()) {
    const [value, depth] = top
    if (depth > depthMax) return true
    for (const inner of Array.isArray(value) ? value : Object.values(value as Table))
      if (Array.isArray(inner) || isTable(inner)) stack.push([inner, depth + 1])
  }
  return false
}

// Nothing the text holds makes this throw: a file read only in part must not pass for one read whole, or the
// store would write over it.
export function readSettings(text: string): ReadSettings {
  try {
    const regular = readRegular(text)
    if (regular) return readDocument(regular, new Map())
    const dates = datesIn(text)
    const strange = dates.find((date) => !isCalendarDay(date.text))
    if (strange) return unreadable(`${strange.text} is no day of the calendar, ${placeOf(text, strange.at)}`)
    const document: Table = parse(text)
    if (nestsDeeper(document)) throw new Error(`its tables and lists nest deeper than ${depthMax} levels`)
    return readDocument(document, dateTexts(dates))
  } catch (error) {
    return unreadable(readerMessage(error))
  }
}

// As the reader names a place in the file.
function placeOf(text: string, at: number): string {
  const lineStart = text.lastIndexOf('\n', at - 1) + 1
  const line = text.slice(0, lineStart).split('\n').length
  return `at line ${line}, column ${at - lineStart + 1}`
}

function unreadable(why: string): ReadSettings {
  return { settings: factorySettings(), problems: [`could not read the file, ${why}`], parsed: false }
}

// `dates` gives the file's own text of each date it holds, by the text of the date the reader made of it.
function readDocument(document: Table, dates: ReadonlyMap<string, string>): ReadSettings {
  // A text the file gave, repeated in a problem.
  const quote = (value: unknown) =>
    excerpt(sayValue(value, (date) => dates.get(date.toISOString()) ?? date.toISOString()))
  const settings = factorySettings()
  const record = settings as unknown as SettingsMap
  const problems: string[] = []
  for (const { section, key, factory, check } of settingsSchema) {
    const table = Object.hasOwn(document, section) ? document[section] : undefined
    if (!isTable(table) || !Object.hasOwn(table, key)) continue
    const value = table[key]
    const fits = Array.isArray(factory) ? Array.isArray(value) : typeof value === typeof factory
    if (!fits) {
      problems.push(`${section}.${key} has to be ${kindWord(factory)}, so ${quote(value)} was ignored`)
    } else if (check && !(check as (v: unknown) => boolean)(value)) {
      problems.push(`${section}.${key} cannot be ${quote(value)}, so it was ignored`)
    } else {
      record[section][key] = Array.isArray(value)
        ? [...(value as string[])]
        : (value as string | number | boolean)
    }
  }

  for (const [name, value] of Object.entries(document)) {
    if (!isTable(value)) {
      problems.push(`${excerpt(name)} is not one of ${productName}'s settings`)
      continue
    }
    const known = Object.hasOwn(record, name) ? record[name] : {}
    for (const key of Object.keys(value))
      if (!Object.hasOwn(known, key))
        problems.push(`${excerpt(name)}.${excerpt(key)} is not one of ${productName}'s settings`)
  }
  return { settings, problems, parsed: true }
}

// The file's bytes, read as its text only when they are UTF-8 throughout: text made of other bytes would name
// other folders, and writing it back would lose the bytes the user wrote.
export function readSettingsFile(bytes: Uint8Array): ReadSettings & { text: string } {
  let text: string
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    return { text: '', ...unreadable(`line ${firstLineNotUtf8(bytes)} is not UTF-8`) }
  }
  return { text, ...readSettings(text) }
}

// A line feed never falls inside a UTF-8 sequence, so each line can be tried on its own.
function firstLineNotUtf8(bytes: Uint8Array): number {
  const decoder = new TextDecoder('utf-8', { fatal: true })
  let line = 1
  for (let start = 0; start < bytes.length; line++) {
    const feed = bytes.indexOf(0x0a, start)
    const end = feed < 0 ? bytes.length : feed
    try {
      decoder.decode(bytes.subarray(start, end))
    } catch {
      return line
    }
    start = end + 1
  }
  return line
}
