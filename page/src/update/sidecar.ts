// The update site: where the newest installer and its sidecar description are, and how the sidecar is read.
import type { Outcome } from '../connection/record'
import { errorText } from '../lib/errors'
import { has_tick } from '../lib/kestle'
import { packageName, siteHost } from '../lib/product'

export const installerAddress = `https://${siteHost}/${packageName}.exe`
export const sidecarAddress = `${installerAddress}.json`
export const sidecarLimit = 12288
export const sidecarSeconds = 10
export const updateLimit = 52428800
export const updateSeconds = 600

export interface Sidecar {
  version: string
  tick: number
  size: number
  sha256: string
}

// The fields are tested in this order and the first that fails gives the outcome. A body that is not JSON fails
// with the parser's own words.
export function readSidecar(body: string): Outcome<Sidecar> {
  let parsed: unknown
  try {
    parsed = JSON.parse(body)
  } catch (error) {
    return { success: false, outcome: errorText(error) }
  }
  const fields = (typeof parsed === 'object' && parsed !== null ? parsed : {}) as Record<string, unknown>
  const { version, tick, size, sha256 } = fields
  const fail = (outcome: string) => ({ success: false, outcome }) as const
  if (typeof version !== 'string' || !/^\d+\.\d+\.\d+$/.test(version))
    return fail('the sidecar has no version')
  if (!has_tick(tick)) return fail('the sidecar has no tick')
  if (typeof size !== 'number' || !Number.isInteger(size) || size < 1 || size > updateLimit)
    return fail('the sidecar has no size, or one past updateLimit')
  if (typeof sha256 !== 'string' || !/^[0-9a-f]{64}$/.test(sha256)) return fail('the sidecar has no hash')
  return { success: true, value: { version, tick, size, sha256 } }
}

// Group by group as numbers, so 0.10.0 is newer than 0.9.9 and leading zeros do not count.
export function isNewer(version: string, than: string): boolean {
  const a = version.split('.').map(Number)
  const b = than.split('.').map(Number)
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i]
  return false
}
