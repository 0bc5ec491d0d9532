// The dates and times of a TOML text as the file writes them. The reader hands them back as dates, which keep
// no text, and a day past its month's end rolls over to the next month on one script engine (1979-02-30 reads
// as 1979-03-02) while another refuses it: so the text is found here, both to quote it and to refuse such a
// day on every engine, as TOML does.
import { TomlDate } from 'smol-toml'

export interface DateText {
  text: string
  at: number // where it begins in the file's text
}

// A date, a date and time, or a time, as TOML writes them.
const dateLiteral =
  /\d{4}-\d{2}-\d{2}(?:[Tt ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:[Zz]|[+-]\d{2}:\d{2})?)?|\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?/y
// What ends a bare key or a bare value.
const delimiter = /[\s=,[\]{}#"']/

// Where the string that opens at `at` ends.
function stringEnd(text: string, at: number): number {
  const quote = text[at]
  const long = text.startsWith(quote.repeat(3), at)
  const close = long ? quote.repeat(3) : quote
  for (let i = at + close.length; i < text.length; i++) {
    if (quote === '"' && text[i] === '\\') i++
    else if (text.startsWith(close, i)) {
      // A long string may end in up to two more quotes of its own.
      let end = i + close.length
      while (long && text[end] === quote && end < i + close.length + 2) end++
      return end
    }
  }
  return text.length
}

// Every date or time that stands as a value, in the order of the text.
export function datesIn(text: string): DateText[] {
  const dates: DateText[] = []
  const nesting: ('list' | 'table')[] = []
  let value = false // what comes next is a value
  for (let at = 0; at < text.length;) {
    const c = text[at]
    if (c === '#') {
      const end = text.indexOf('\n', at)
      at = end < 0 ? text.length : end
    } else if (c === '"' || c === "'") {
      at = stringEnd(text, at)
      value = false
    } else if (/\s/.test(c)) {
      at++
    } else if (c === '=') {
      value = true
      at++
    } else if (c === '[') {
      // Opens a list where a value stands; else a table's head, whose names are keys.
      if (value) nesting.push('list')
      at++
    } else if (c === ']' || c === '}') {
      if (nesting.at(-1) === (c === ']' ? 'list' : 'table')) nesting.pop()
      value = false
      at++
    } else if (c === '{') {
      if (value) nesting.push('table')
      value = false
      at++
    } else if (c === ',') {
      value = nesting.at(-1) === 'list'
      at++
    } else {
      dateLiteral.lastIndex = at
      const date = value ? dateLiteral.exec(text) : null
      if (date) {
        dates.push({ text: date[0], at })
        at += date[0].length
      } else {
        while (at < text.length && !delimiter.test(text[at])) at++
      }
      value = false
    }
  }
  return dates
}

const isLeap = (year: number) => year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0)
const daysIn = (year: number, month: number) =>
  month === 2 ? (isLeap(year) ? 29 : 28) : [4, 6, 9, 11].includes(month) ? 30 : 31

// Whether a date's day is one of its month's, as a date of TOML must be.
export function isCalendarDay(date: string): boolean {
  const day = /^(\d{4})-(\d{2})-(\d{2})/.exec(date)
  if (!day) return true
  const [year, month, dayOfMonth] = [Number(day[1]), Number(day[2]), Number(day[3])]
  return month >= 1 && month <= 12 && dayOfMonth >= 1 && dayOfMonth <= daysIn(year, month)
}

// The file's own text of each date the reader gives back, by the text the reader's date says.
export function dateTexts(dates: readonly DateText[]): Map<string, string> {
  const texts = new Map<string, string>()
  for (const { text } of dates) {
    const said = new TomlDate(text).toISOString()
    if (!texts.has(said)) texts.set(said, text)
  }
  return texts
}
