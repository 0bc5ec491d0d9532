// When an update check is due, where an install works, and what the Options view says about it.
import { readShortTick, say_size } from '../lib/kestle'
import { packageName, productName } from '../lib/product'
import { sayAgo, sayDay } from '../lib/words'
import type { Paths } from '../native/types'
import type { Sidecar } from './sidecar'

export const checkEvery = 3600000
export const randomFrom = 86400000
export const randomTo = 172800000
export const updateSpace = 1073741824

// A check is due unless checks are off or the next one is set to a time still to come.
export function isDue(update: { automatic: boolean; next: string }, now: number): boolean {
  if (!update.automatic) return false
  const next = readShortTick(update.next)
  return next === false || now >= next
}

export const nextCheckAt = (now: number, random: number) =>
  now + randomFrom + Math.round(random * (randomTo - randomFrom))

export function workPlaces(paths: Paths): { work: string; download: string } {
  const separator = paths.data.includes('\\') ? '\\' : '/'
  const work = `${paths.data}${separator}update`
  return { work, download: `${work}${separator}${packageName}.exe` }
}

// Empty when there is room for a download.
export const spaceOutcome = (free: number) =>
  free < updateSpace ? `${say_size(free)} free, under updateSpace` : ''

export function statusLine(found: Sidecar | null, installing: boolean, last: string, now: number): string {
  if (found)
    return `${productName} ${found.version} released ${sayDay(found.tick)}${installing ? ', Downloading...' : ''}`
  const checked = readShortTick(last)
  return checked === false ? '' : `Last checked ${sayAgo(now - checked)}`
}
