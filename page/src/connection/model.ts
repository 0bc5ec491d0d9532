// The machine model and the words of the address rows, worked out from a check's results alone.
import type { NetInterface } from '../native/types'
import {
  DNS64_NAME,
  find,
  NO_ANSWER,
  stunResults,
  succeeded,
  type Binding,
  type CheckRecord,
  type Family,
  type ProbeResult,
} from './record'

export interface AddressEntry {
  address: string
  family: Family
  prefix: number
  shared: boolean
  kinds: string[]
  notes: string[]
}

export interface Interface {
  name: string
  port: string
  flags: string[]
  routes: Family[]
  gateways: string[]
  addresses: AddressEntry[]
}

export type MachineModel = Interface[]

const FLAG_WORDS: Record<string, string> = {
  'prefix dhcp': 'from DHCP',
  'prefix manual': 'set by hand',
  'prefix router-advertisement': '',
  'prefix well-known': '',
  'prefix other': '',
  'suffix random': 'temporary',
  'suffix link-layer': 'stable',
  'suffix dhcp': '',
  'suffix manual': '',
  'suffix well-known': '',
  'suffix other': '',
  preferred: '',
  deprecated: 'deprecated, kept for connections already open',
  tentative: 'still being checked for a duplicate',
  duplicate: 'a duplicate, unused',
}

const SHARED = 'shared address space'
const INFINITE_LIFETIME = 4294967295

type Octets = (a: number, b: number, c: number) => boolean

const IPV4_CLASSES: [Octets, string][] = [
  [(a) => a === 127, 'loopback, this machine only'],
  [(a, b) => a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168), 'private'],
  [(a, b) => a === 100 && b >= 64 && b <= 127, SHARED],
  [(a, b) => a === 169 && b === 254, 'link-local, made up when no DHCP server answered'],
  [(a, b, c) => a === 192 && b === 0 && c === 0, 'set aside for protocols, like DS-Lite'],
  [(a, b, c) => (a === 192 && b === 0 && c === 2) || (a === 198 && b === 51 && c === 100) || (a === 203 && b === 0 && c === 113), 'documentation'],
  [(a) => a >= 224 && a <= 239, 'multicast'],
  [(a) => a === 0 || a >= 240, 'reserved'],
] // prettier-ignore

const IPV6_CLASSES: [(g: number[]) => boolean, string][] = [
  [(g) => g.slice(0, 7).every((n) => n === 0) && g[7] === 1, 'loopback, this machine only'],
  [(g) => (g[0] & 0xffc0) === 0xfe80, 'link-local, this link only'],
  [(g) => (g[0] & 0xfe00) === 0xfc00, 'unique local, private to this network'],
  [(g) => g[0] === 0x64 && g[1] === 0xff9b, "NAT64's well-known prefix"],
  [(g) => g[0] === 0x2001 && g[1] === 0, 'Teredo, a tunnel through IPv4'],
  [(g) => g[0] === 0x2001 && g[1] === 0xdb8, 'documentation'],
  [(g) => g[0] === 0x2002, '6to4, a tunnel through IPv4'],
  [(g) => (g[0] & 0xff00) === 0xff00, 'multicast'],
  [(g) => (g[0] & 0xe000) === 0x2000, 'global'],
]

export function addressClass(address: string): string {
  if (address.includes(':')) {
    const groups = addressGroups(address)
    return (groups && IPV6_CLASSES.find(([test]) => test(groups))?.[1]) ?? 'reserved'
  }
  const [a, b, c] = address.split('.').map(Number)
  return IPV4_CLASSES.find(([test]) => test(a, b, c))?.[1] ?? 'public'
}

const GROUP = /^[0-9A-Fa-f]{1,4}$/
const DOTTED_END = /:(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/

// Eight 16-bit numbers from any way of writing an IPv6 address, or nothing for a text that writes none.
export function addressGroups(address: string): number[] | undefined {
  let text = address
  const dotted = DOTTED_END.exec(text)
  if (dotted) {
    const [a, b, c, d] = dotted.slice(1).map(Number)
    if (Math.max(a, b, c, d) > 255) return undefined
    text = text.slice(0, dotted.index + 1) + `${(a * 256 + b).toString(16)}:${(c * 256 + d).toString(16)}`
  }
  const halves = text.split('::')
  if (halves.length > 2) return undefined
  const part = (s: string) => (s ? s.split(':') : [])
  const [head, tail] = halves.map(part)
  const missing = 8 - head.length - (tail?.length ?? 0)
  if (tail ? missing < 0 : missing !== 0) return undefined
  const groups = tail ? [...head, ...Array<string>(missing).fill('0'), ...tail] : head
  return groups.every((g) => GROUP.test(g)) ? groups.map((g) => parseInt(g, 16)) : undefined
}

// Empty for a text that is not an address, so that it is the same as nothing.
export function addressKey(address: string): string {
  return address.includes(':') ? (addressGroups(address)?.join(':') ?? '') : address
}

const sameKey = (a: string, b: string) => a !== '' && a === b

export function sameAddress(a: string, b: string): boolean {
  return sameKey(addressKey(a), addressKey(b))
}

export function samePublic(family: Family, a: string, b: string): boolean {
  if (family === 4) return a === b
  const [first, second] = [a, b].map((text) => addressGroups(text)?.slice(0, 4).join(':'))
  return first !== undefined && first === second
}

export function findAddress(
  model: MachineModel,
  address: string,
): { iface: Interface; entry: AddressEntry } | undefined {
  const key = addressKey(address)
  for (const iface of model) {
    const entry = iface.addresses.find((e) => sameKey(addressKey(e.address), key))
    if (entry) return { iface, entry }
  }
  return undefined
}

export const interfaceLabel = (iface: Interface) =>
  iface.port ? `${iface.name} (${iface.port})` : iface.name

export function gatewayOf(family: Family, model: MachineModel): string {
  const iface = model.find((i) => i.routes.includes(family))
  return iface?.gateways.find((g) => g.includes(':') === (family === 6)) ?? ''
}

const UNITS: [number, string][] = [
  [86400, 'day'],
  [3600, 'hour'],
  [60, 'minute'],
  [1, 'second'],
]

export function sayDuration(seconds: number): string {
  if (seconds === Infinity) return 'always'
  const [size, unit] = UNITS.find(([size]) => seconds >= size) ?? UNITS[3]
  const n = Math.floor(seconds / size)
  return `${n} ${unit}${n === 1 ? '' : 's'}`
}

export const lifetime = (seconds: number | undefined) =>
  seconds === undefined || seconds >= INFINITE_LIFETIME ? Infinity : seconds

export const sayEndpoint = (address: string, port: number) =>
  address.includes(':') ? `[${address}]:${port}` : `${address}:${port}`

export function shortOutcome(result: ProbeResult | undefined): string {
  if (!result) return 'unknown'
  if (!result.success) return result.outcome === NO_ANSWER ? 'no answer' : 'none'
  if (result.kind === 'stun') {
    const binding = result.value as Binding
    return sayEndpoint(binding.address, binding.port)
  }
  return String(result.value)
}

const cutAtComma = (words: string) => words.split(',')[0]

export function machineModel(results: ProbeResult[]): MachineModel {
  const adapters = succeeded<NetInterface[]>(find(results, 'interfaces'))
  if (!adapters) return []
  // Each address is read once, as its key, however long the list.
  const seen = (kind: string, family: Family) =>
    addressKey(succeeded<string>(find(results, kind, family)) ?? '')
  const route = { 4: seen('route', 4), 6: seen('route', 6) }
  const reflected = { 4: seen('reflect', 4), 6: seen('reflect', 6) }
  return adapters.map((adapter) => {
    const keys = adapter.addresses.map((a) => addressKey(a.address))
    const routes = ([4, 6] as const).filter((f) => keys.some((key) => sameKey(key, route[f])))
    const addresses = adapter.addresses.map((a, at): AddressEntry => {
      const family: Family = a.address.includes(':') ? 6 : 4
      const flagWords = a.flags
        .map((flag) => (Object.hasOwn(FLAG_WORDS, flag) ? FLAG_WORDS[flag] : flag))
        .filter((w) => w !== '')
      const preferred = lifetime(a.preferred)
      const valid = lifetime(a.valid)
      const kind = addressClass(a.address)
      const shared = kind === SHARED
      const whose = routes.includes(4)
        ? "a carrier's, so carrier-grade NAT is likely"
        : "a mesh VPN's, like Tailscale's"
      const notes = [kind, ...(shared ? [whose] : []), ...flagWords]
      if (preferred !== Infinity || valid !== Infinity)
        notes.push(`preferred ${sayDuration(preferred)}, valid ${sayDuration(valid)}`)
      if (sameKey(keys[at], route[family])) notes.push('the source toward the internet')
      if (sameKey(keys[at], reflected[family])) notes.push('the reflector saw this one')
      return {
        address: a.address,
        family,
        prefix: a.prefix,
        shared,
        kinds: [kind, ...flagWords].map(cutAtComma),
        notes,
      }
    })
    return {
      name: adapter.name,
      port: adapter.description,
      flags: adapter.flags.filter((f) => f !== ''),
      routes,
      gateways: adapter.gateways,
      addresses,
    }
  })
}

// The words of the address rows.

export function localRow(record: CheckRecord, family: Family): string {
  const route = find(record.results, 'route', family)
  const found = route?.success ? findAddress(record.machine, String(route.value)) : undefined
  if (!found) return shortOutcome(route)
  return `${route!.value} on ${interfaceLabel(found.iface)}, ${found.entry.kinds.join(', ')}`
}

export function publicRow(record: CheckRecord, family: Family): string {
  const reflect = find(record.results, 'reflect', family)
  const found = reflect?.success ? findAddress(record.machine, String(reflect.value)) : undefined
  if (!found) return shortOutcome(reflect)
  return `${reflect!.value}, this machine's own, ${found.entry.kinds.join(', ')}`
}

export function udpRow(record: CheckRecord, family: Family): string {
  const [stun] = stunResults(record.results, family)
  const words = shortOutcome(stun)
  const reflected = succeeded<string>(find(record.results, 'reflect', family))
  const mapped = succeeded<Binding>(stun)
  if (mapped && reflected !== undefined && !samePublic(family, mapped.address, reflected))
    return `${words}, but HTTPS came from ${reflected}`
  return words
}

export function mappingKind(record: CheckRecord, family: Family): string {
  const [first, second] = stunResults(record.results, family).map((r) => succeeded<Binding>(r))
  if (!first || !second) return 'unknown'
  if (first.port !== second.port || !samePublic(family, first.address, second.address))
    return 'endpoint-dependent'
  return first.port === first.local ? 'endpoint-independent, port kept' : 'endpoint-independent'
}

export function gatewayRow(record: CheckRecord, family: Family): string {
  if (!record.machine.length) return 'unknown'
  const iface = record.machine.find((i) => i.routes.includes(family))
  if (!iface) return 'none'
  const gateway = gatewayOf(family, record.machine)
  return gateway
    ? `${gateway} on ${interfaceLabel(iface)}`
    : `none named, the route goes through ${interfaceLabel(iface)}`
}

export function interfacesRow(record: CheckRecord): string {
  if (!record.machine.length) return 'unknown'
  return `${record.machine.length}, ${record.machine.filter((i) => i.addresses.length).length} with addresses`
}

export function dns64Row(record: CheckRecord): string {
  const resolve = record.results.find((r) => r.kind === 'resolve' && r.name === DNS64_NAME)
  const answers = succeeded<string[]>(resolve)
  if (!answers) return 'unknown'
  const prefixes = [...new Set(answers.filter((a) => a.includes(':')).map(nat64Prefix))]
  return prefixes.length ? `yes, NAT64 prefix ${prefixes.join(' and ')}` : 'none'
}

export function sharedRow(record: CheckRecord): string {
  if (!record.machine.length) return 'unknown'
  for (const iface of record.machine.filter((i) => i.routes.includes(4))) {
    const shared = iface.addresses.find((a) => a.shared)
    if (shared) return `${shared.address} on ${interfaceLabel(iface)}, so carrier-grade NAT is likely`
  }
  const names = [
    ...new Set(record.machine.filter((i) => i.addresses.some((a) => a.shared)).map((i) => i.name)),
  ]
  return names.length ? `none on the default route, only on ${names.join(' and ')}, a mesh VPN's` : 'none'
}

// The prefix a NAT64 put before an embedded well-known IPv4 address (192.0.0.170 or .171).
export function nat64Prefix(address: string): string {
  const groups = addressGroups(address)
  if (!groups) return 'unknown'
  const bytes = groups.flatMap((g) => [g >> 8, g & 0xff])
  for (const length of [96, 64, 56, 48, 40, 32]) {
    const start = length / 8
    const embedded = bytes.filter((_, at) => at >= start && at !== 8).slice(0, 4)
    if (embedded.join('.') === '192.0.0.170' || embedded.join('.') === '192.0.0.171') {
      const kept = bytes.map((b, at) => (at < start ? b : 0))
      const groups = Array.from({ length: 8 }, (_, at) => kept[2 * at] * 256 + kept[2 * at + 1])
      return `${compressGroups(groups)}/${length}`
    }
  }
  return 'unknown'
}

export function compressGroups(groups: number[]): string {
  let best = { at: -1, length: 1 }
  for (let at = 0; at < groups.length;) {
    let end = at
    while (end < groups.length && groups[end] === 0) end++
    if (end - at > best.length) best = { at, length: end - at }
    at = end > at ? end : at + 1
  }
  const hex = groups.map((g) => g.toString(16))
  if (best.at < 0) return hex.join(':')
  return `${hex.slice(0, best.at).join(':')}::${hex.slice(best.at + best.length).join(':')}`
}
