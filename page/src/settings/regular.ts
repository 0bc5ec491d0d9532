// The file as this program writes it, read without the TOML reader. Every value the writer puts down (a text, a
// number, true or false, a list of them) is also JSON, so each value line is read as JSON; the guess stands only
// when writing it gives back the very same text, and otherwise the TOML reader reads the file.
import { settingsSchema, type Settings, type SettingsMap, type Value } from './schema'
import { writeSettings } from './write'

const factoryMark = ' # factory '

// JSON's null and objects are no TOML values: they must never pass for one.
function isValue(value: unknown): value is Value {
  if (Array.isArray(value)) return value.every(isValue)
  return typeof value === 'string' || typeof value === 'boolean' || Number.isFinite(value)
}

function valueOf(line: string, key: string): Value | undefined {
  const equals = line.indexOf(' = ')
  const mark = line.lastIndexOf(factoryMark)
  if (equals < 0 || mark < equals || line.slice(0, equals).trimEnd() !== key) return undefined
  try {
    const value: unknown = JSON.parse(line.slice(equals + 3, mark))
    return isValue(value) ? value : undefined
  } catch {
    return undefined
  }
}

// The sections and their values as the TOML reader would give them, or undefined for any other text.
export function readRegular(text: string): SettingsMap | undefined {
  const document: SettingsMap = {}
  let next = 0
  for (let start = 0, end = 0; start < text.length; start = end + 1) {
    end = text.indexOf('\n', start)
    if (end < 0) end = text.length
    // Blank lines, comments and section heads are the writer's own: the final comparison checks them.
    const first = text.charCodeAt(start)
    if (end === start || first === 0x23 || first === 0x5b) continue
    const entry = settingsSchema[next++]
    const value = entry && valueOf(text.slice(start, end), entry.key)
    if (value === undefined) return undefined
    ;(document[entry.section] ??= {})[entry.key] = value
  }
  if (next !== settingsSchema.length) return undefined
  return writeSettings(document as unknown as Settings) === text ? document : undefined
}
