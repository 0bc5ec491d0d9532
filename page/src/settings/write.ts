// The settings file as this program writes it: the header, then each section with its comments, every value
// followed by its factory value, the values of a section lined up.
import { TomlDate } from 'smol-toml'
import { sections, settingsHeader, settingsSchema, type Settings, type SettingsMap } from './schema'

const escapes: Record<string, string> = {
  '\\': '\\\\',
  '"': '\\"',
  '\b': '\\b',
  '\t': '\\t',
  '\n': '\\n',
  '\f': '\\f',
  '\r': '\\r',
}

function sayText(text: string): string {
  const body = text.replace(
    /[\\"\u0000-\u001f\u007f]/g,
    (c) => escapes[c] ?? `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  )
  return `"${body}"`
}

function sayNumber(n: number): string {
  if (Number.isNaN(n)) return 'nan'
  if (!Number.isFinite(n)) return n > 0 ? 'inf' : '-inf'
  // -0 is written as the 0 it means. A whole number past what an integer of the file may hold is written as the
  // float it is, or the file could not be read back.
  const text = String(n === 0 ? 0 : n)
  return Number.isSafeInteger(n) || !/^-?\d+$/.test(text) ? text : `${text}.0`
}

const bareKey = /^[A-Za-z0-9_-]+$/

// The text of a value as the file writes it. Dates, times and tables only ever appear in problem texts, where a
// date is said as the file said it.
export function sayValue(value: unknown, sayDate = (date: TomlDate) => date.toISOString()): string {
  switch (typeof value) {
    case 'boolean':
      return value ? 'true' : 'false'
    case 'number':
      return sayNumber(value)
    case 'string':
      return sayText(value)
  }
  if (Array.isArray(value)) return `[${value.map((item) => sayValue(item, sayDate)).join(', ')}]`
  if (value instanceof TomlDate) return sayDate(value)
  if (value !== null && typeof value === 'object') {
    const items = Object.entries(value).map(
      ([k, v]) => `${bareKey.test(k) ? k : sayText(k)} = ${sayValue(v, sayDate)}`,
    )
    return items.length ? `{ ${items.join(', ')} }` : '{}'
  }
  return String(value)
}

// What every write shares: each section's entries, key column and factory texts.
const layout = sections.map((section) => {
  const entries = settingsSchema.filter((entry) => entry.section === section)
  const keyWidth = Math.max(...entries.map((entry) => entry.key.length))
  return {
    section,
    entries: entries.map((entry) => ({
      key: entry.key,
      comment: entry.comment ? `# ${entry.comment}` : '',
      head: `${entry.key.padEnd(keyWidth)} = `,
      tail: ` # factory ${sayValue(entry.factory)}`,
    })),
  }
})

export function writeSettings(record: Settings): string {
  const values = record as unknown as SettingsMap
  let text = settingsHeader.join('\n') + '\n'
  for (const { section, entries } of layout) {
    const said = entries.map((entry) => sayValue(values[section][entry.key]))
    const valueWidth = Math.max(...said.map((value) => value.length))
    text += `\n[${section}]\n`
    entries.forEach((entry, i) => {
      if (entry.comment) text += entry.comment + '\n'
      text += entry.head + said[i].padEnd(valueWidth) + entry.tail + '\n'
    })
  }
  return text
}
