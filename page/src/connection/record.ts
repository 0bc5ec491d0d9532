// The check record and its results: what the check gathers and every judgement reads.
import type { FirewallProfile, FirewallRule, StunServer } from '../native/types'
import type { MachineModel } from './model'

export const PROBE_SECONDS = 4
export const NO_ANSWER = `no answer in ${PROBE_SECONDS} seconds`
export const PROBE_TIMER_MS = 4250
export const DNS64_NAME = 'ipv4only.arpa'

export type Family = 4 | 6
export type Outcome<T = unknown> = { success: true; value: T } | { success: false; outcome: string }

export type Binding = StunServer & { local: number }

export interface ProbeFields {
  kind: string
  family?: Family
  port?: number
  name?: string
  which?: 'quillmar' | 'engine'
  asked: string
}

export type ProbeResult = ProbeFields & {
  success: boolean
  value?: unknown
  outcome?: string
  milliseconds: number
  binding?: Binding
  source?: Outcome<string>
}

export interface DeviceRecord {
  friendly: string
  manufacturer: string
  model: string
  number: string
  description: string
  url: string
}

export interface RulesRecord {
  path: string
  rules: FirewallRule[]
  failed: string
}

export type FirewallSummary =
  { known: false } | { known: true; profiles: FirewallProfile[]; quillmar: RulesRecord; engine: RulesRecord }

export interface CheckRecord {
  moment: number
  version: string
  results: ProbeResult[]
  machine: MachineModel
  firewall: FirewallSummary
}

// What follows the last "\" or "/" of a path.
export const fileName = (path: string) =>
  path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1)

export const find = (results: ProbeResult[], kind: string, family?: Family) =>
  results.find((r) => r.kind === kind && (family === undefined || r.family === family))

// The two per-server STUN results of a family, the project's server first.
export const stunResults = (results: ProbeResult[], family: Family) =>
  results.filter((r) => r.kind === 'stun' && r.family === family)

export const succeeded = <T>(result: ProbeResult | undefined): T | undefined =>
  result?.success ? (result.value as T) : undefined

export const timedOut = (result: ProbeResult | undefined) =>
  !!result && !result.success && result.outcome === NO_ANSWER

export function firewallSummary(results: ProbeResult[], program: string, engine: string): FirewallSummary {
  const profiles = find(results, 'firewall-profiles')
  if (!profiles?.success) return { known: false }
  const rules = (which: string, path: string): RulesRecord => {
    const result = results.find((r) => r.kind === 'firewall-rules' && r.which === which)
    return result?.success
      ? { path, rules: result.value as FirewallRule[], failed: '' }
      : { path, rules: [], failed: result?.outcome ?? '' }
  }
  return {
    known: true,
    profiles: profiles.value as FirewallProfile[],
    quillmar: rules('quillmar', program),
    engine: rules('engine', engine),
  }
}
