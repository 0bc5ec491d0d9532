// The page's twin of the native kestle library: ticks, sizes, spans and Data, with the same names and behaviour.

export const TICK_END = 253402300800000

export const size_units = Object.freeze({
  b: 1,
  kb: 1024,
  mb: 1048576,
  gb: 1073741824,
  tb: 1099511627776,
  pb: 1125899906842624,
})

export const time_units = Object.freeze({
  millisecond: 1,
  second: 1000,
  minute: 60000,
  hour: 3600000,
  day: 86400000,
  week: 604800000,
  year: 31557600000,
  month: 2629800000,
})

const MONTHS = Object.freeze([
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
])
// The months as the compact tick text writes them.
const SHORT_MONTHS = Object.freeze(MONTHS.map((m) => m.slice(0, 3).toLowerCase()))
const WEEKDAYS = Object.freeze(['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'])

export function has_tick(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 && value < TICK_END
}

function tickOf(value: unknown): number {
  const tick = typeof value === 'number' ? Math.floor(value) : NaN
  if (!has_tick(tick)) throw new Error(`not a tick: ${String(value)}`)
  return tick
}

const pad = (n: number, width: number) => String(n).padStart(width, '0')

// A name written by the case of its token: all capitals, all small letters, or as spelled.
function cased(name: string, token: string): string {
  if (token === token.toUpperCase()) return name.toUpperCase()
  if (token === token.toLowerCase()) return name.toLowerCase()
  return name
}

const TOKENS = [
  'YYYY', 'MMMM', 'Mmmm', 'mmmm', 'MMM', 'Mmm', 'mmm', 'MM', 'M', 'DDDD', 'Dddd', 'dddd', 'DDD', 'Ddd', 'ddd',
  'DD', 'D', 'hh12', 'hh24', 'h12', 'h24', 'mm', 'ss', 'ttt', 'tt', 't', 'AA', 'aa', 'A', 'a',
] // prettier-ignore

function fill(token: string, d: Date): string {
  const hour = d.getUTCHours()
  const hour12 = hour % 12 === 0 ? 12 : hour % 12
  const month = MONTHS[d.getUTCMonth()]
  const weekday = WEEKDAYS[d.getUTCDay()]
  const ms = d.getUTCMilliseconds()
  switch (token) {
    case 'YYYY': return String(d.getUTCFullYear())
    case 'MM': return pad(d.getUTCMonth() + 1, 2)
    case 'M': return String(d.getUTCMonth() + 1)
    case 'DD': return pad(d.getUTCDate(), 2)
    case 'D': return String(d.getUTCDate())
    case 'hh24': return pad(hour, 2)
    case 'h24': return String(hour)
    case 'hh12': return pad(hour12, 2)
    case 'h12': return String(hour12)
    case 'mm': return pad(d.getUTCMinutes(), 2)
    case 'ss': return pad(d.getUTCSeconds(), 2)
    case 'ttt': return pad(ms, 3)
    case 'tt': return pad(Math.floor(ms / 10), 2)
    case 't': return String(Math.floor(ms / 100))
  }
  const meridiem = hour < 12 ? 'AM' : 'PM'
  if (/^a+$/i.test(token)) return cased(token.length === 2 ? meridiem : meridiem[0], token)
  if (/^m+$/i.test(token)) return cased(token.length === 4 ? month : month.slice(0, 3), token)
  return cased(token.length === 4 ? weekday : weekday.slice(0, 3), token)
} // prettier-ignore

export function say_tick(value: unknown, template: unknown): string {
  const tick = tickOf(value)
  if (typeof template !== 'string') throw new Error(`expected template text: ${String(template)}`)
  const d = new Date(tick)
  let out = ''
  for (let i = 0; i < template.length;) {
    const token = TOKENS.find((t) => template.startsWith(t, i))
    if (token) {
      out += fill(token, d)
      i += token.length
    } else {
      out += template[i++]
    }
  }
  return out
}

export function tick_to_iso(value: unknown): string {
  return say_tick(value, 'YYYY-MM-DDThh24:mm:ss.tttZ')
}

// The compact UTC text: the year, then only as far as the finest part not at its least value.
export function tick_short(value: unknown): string {
  // Unlike say_tick, no rounding down: a fraction is not a tick.
  if (!has_tick(value)) throw new Error(`not a tick: ${String(value)}`)
  const tick = value
  const d = new Date(tick)
  const month = d.getUTCMonth()
  const day = d.getUTCDate()
  const hour = d.getUTCHours()
  const minute = d.getUTCMinutes()
  const rest = d.getUTCSeconds() * 1000 + d.getUTCMilliseconds()
  const depth = rest ? 5 : minute ? 4 : hour ? 3 : day !== 1 ? 2 : month ? 1 : 0
  let out = String(d.getUTCFullYear())
  if (depth >= 1) out += SHORT_MONTHS[month]
  if (depth >= 2) out += String(day)
  if (depth >= 3) out += '.' + pad(hour, 2)
  if (depth >= 4) out += pad(minute, 2)
  if (depth >= 5) out += '.' + String(rest)
  return out
}

export function tick_from_short(text: unknown): number {
  const refuse = () => new Error(`not the short form of a tick: ${JSON.stringify(text)}`)
  if (typeof text !== 'string') throw refuse()
  const parts = text.split('.')
  if (parts.length > 3) throw refuse()
  const head = /^(\d{4})(?:([a-z]{3})(\d{1,2})?)?$/.exec(parts[0])
  if (!head) throw refuse()
  const year = Number(head[1])
  let month = 0
  if (head[2]) {
    month = SHORT_MONTHS.indexOf(head[2])
    if (month < 0) throw refuse()
  }
  const day = head[3] ? Number(head[3]) : 1
  let hour = 0
  let minute = 0
  let ms = 0
  if (parts.length > 1) {
    const time = /^(\d{2})(\d{2})?$/.exec(parts[1])
    if (!time) throw refuse()
    hour = Number(time[1])
    minute = time[2] ? Number(time[2]) : 0
  }
  if (parts.length > 2) {
    if (!/^\d+$/.test(parts[2])) throw refuse()
    ms = Number(parts[2])
  }
  if (year < 1970 || day < 1 || day > 31 || hour > 23 || minute > 59 || ms > 59999) throw refuse()
  const tick = Date.UTC(year, month, day, hour, minute) + ms
  if (!has_tick(tick) || tick_short(tick) !== text) throw refuse()
  return tick
}

export function readShortTick(text: unknown): number | false {
  try {
    return tick_from_short(text)
  } catch {
    return false
  }
}

// Longer than any path or key a person would give, so such input comes back whole.
export const EXCERPT_MAX = 4096

// Input repeated inside an error text, measured in UTF-8 bytes as the native side measures it: the text whole
// when it is at most EXCERPT_MAX bytes; else its first whole characters up to that many bytes, "…" and the
// whole length.
export function excerpt(text: string): string {
  // Three bytes at most for each UTF-16 unit: a short text needs no counting.
  if (text.length * 3 <= EXCERPT_MAX) return text
  let bytes = 0
  let end = -1
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i)
    // A surrogate pair is four bytes, two for each half; a lone surrogate is written as U+FFFD, three.
    const pair = unit >= 0xd800 && unit < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00
    const size = unit < 0x80 ? 1 : unit < 0x800 ? 2 : pair ? 4 : 3
    if (end < 0 && bytes + size > EXCERPT_MAX) end = i
    bytes += size
    if (pair) i++
  }
  return end < 0 ? text : `${text.slice(0, end)}\u2026 (${bytes} bytes)`
}

const SIZE_WORDS = [' KB', ' MB', ' GB', ' TB', ' PB', ' EB', ' ZB', ' YB']

export function say_size(count: unknown): string {
  if (typeof count !== 'number' || !Number.isSafeInteger(count) || count < 0)
    throw new Error(`not a count: ${String(count)}`)
  if (count <= 9999) return count === 1 ? '1 byte' : `${count} bytes`
  let n = count
  let unit = -1
  while (n > 9999) {
    n = Math.floor(n / 1024)
    unit++
  }
  return `${n}${SIZE_WORDS[unit]}`
}

type Unit = 'year' | 'month' | 'week' | 'day' | 'hour' | 'minute' | 'second'

const UNIT_WORDS: [Unit, string[]][] = [
  ['year', ['years', 'yrs', 'yr', 'y']],
  ['month', ['months', 'mos', 'mo']],
  ['week', ['weeks', 'wks', 'w']],
  ['day', ['days', 'd']],
  ['hour', ['hours', 'hrs', 'hr', 'h']],
  ['minute', ['minutes', 'mins', 'min', 'm']],
  ['second', ['seconds', 'secs', 'sec', 's']],
]

interface Slot {
  start: number // where the slot begins in the template
  end: number
  places: number
  space: string
  word: string
  unit: Unit
}

function unitWordAt(template: string, at: number): [Unit, string] | null {
  for (const [unit, words] of UNIT_WORDS)
    for (const word of words)
      for (const form of [word, word[0].toUpperCase() + word.slice(1), word.toUpperCase()])
        if (template.startsWith(form, at)) return [unit, form]
  return null
}

function slotsOf(template: string): Slot[] {
  const slots: Slot[] = []
  const shape = /#(?:\.(#{1,3}))?(\s*)/y
  for (let i = template.indexOf('#'); i >= 0; i = template.indexOf('#', i)) {
    shape.lastIndex = i
    const m = shape.exec(template)!
    const found = unitWordAt(template, shape.lastIndex)
    const places = m[1] ? m[1].length : 0
    if (!found || (places && found[0] !== 'second')) {
      i = shape.lastIndex // plain text
      continue
    }
    const [unit, word] = found
    const end = shape.lastIndex + word.length
    slots.push({ start: i, end, places, space: m[2], word, unit })
    i = end
  }
  slots.forEach((slot, k) => {
    if (slot.word !== 'm' && slot.word !== 'M') return
    const before = slots[k - 1]?.unit
    const after = slots[k + 1]?.unit
    if (before === 'year' || after === 'week' || after === 'day' || after === 'hour') slot.unit = 'month'
  })
  return slots
}

export function say_span(milliseconds: unknown, template: unknown): string {
  const whole = typeof milliseconds === 'number' ? Math.trunc(milliseconds) : NaN
  if (!Number.isSafeInteger(whole)) throw new Error(`not a span of milliseconds: ${String(milliseconds)}`)
  if (typeof template !== 'string') throw new Error(`expected template text: ${String(template)}`)
  const slots = slotsOf(template)
  if (!slots.length) return template

  // Share the span out, largest unit first; a unit written twice is filled once.
  const amounts = new Map<Unit, number>()
  let left = Math.abs(whole)
  const units = [...new Set(slots.map((s) => s.unit))].sort((a, b) => time_units[b] - time_units[a])
  for (const unit of units) {
    amounts.set(unit, Math.floor(left / time_units[unit]))
    left %= time_units[unit]
  }
  const texts = slots.map((slot) => {
    const n = amounts.get(slot.unit)!
    amounts.set(slot.unit, 0)
    let number = String(n)
    let zero = n === 0
    if (slot.places) {
      const digits = pad(left, 3).slice(0, slot.places)
      number += '.' + digits
      zero = zero && Number(digits) === 0
    }
    const word =
      number === '1' && slot.word.length > 1 && /s$/i.test(slot.word) ? slot.word.slice(0, -1) : slot.word
    return { text: number + slot.space + word, zero }
  })

  let first = texts.findIndex((t) => !t.zero)
  const anyShown = first >= 0
  if (!anyShown) first = slots.length - 1
  let out = template.slice(0, slots[0].start)
  for (let k = first; k < slots.length; k++) {
    out += texts[k].text + template.slice(slots[k].end, k + 1 < slots.length ? slots[k + 1].start : undefined)
  }
  return whole < 0 && anyShown ? '-' + out : out
}

const HEX = /^(?:[0-9a-f]{2})*$/

// A byte buffer made from exactly one source, its texts made on first use.
export class Data {
  readonly #bytes: Uint8Array
  #base16?: string

  constructor(source: { array: ArrayLike<number> } | { base16: string }) {
    const keys = source && typeof source === 'object' ? Object.keys(source) : []
    if (keys.length === 1 && 'array' in source) {
      this.#bytes = Uint8Array.from(source.array)
    } else if (keys.length === 1 && 'base16' in source) {
      const text = source.base16
      if (typeof text !== 'string' || !HEX.test(text)) throw new Error(`not base16: ${JSON.stringify(text)}`)
      this.#bytes = Uint8Array.from(text.match(/../g) ?? [], (h) => parseInt(h, 16))
      this.#base16 = text
    } else {
      throw new Error(
        `Data takes one of array, buffer, text, base16, base32, base62, base64, or random: ${JSON.stringify(source)}`,
      )
    }
  }

  size(): number {
    return this.#bytes.length
  }

  array(): Uint8Array {
    return this.#bytes
  }

  base16(): string {
    this.#base16 ??= Array.from(this.#bytes, (b) => b.toString(16).padStart(2, '0')).join('')
    return this.#base16
  }
}
