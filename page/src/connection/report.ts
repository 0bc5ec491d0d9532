// The log box's text, and the report of a finished check written into it.
import { Data, say_size } from '../lib/kestle'
import { productName } from '../lib/product'
import { sayLocalTick } from '../lib/words'
import type {
  FirewallProfile,
  FirewallRule,
  NatpmpAnswer,
  NetInterface,
  PcpAnswer,
  UpnpFirewall,
  UpnpGateway,
  UpnpMappings,
} from '../native/types'
import { interfaceLabel, sayDuration, sayEndpoint, type Interface } from './model'
import {
  DNS64_NAME,
  type Binding,
  type CheckRecord,
  type DeviceRecord,
  type ProbeResult,
  type RulesRecord,
} from './record'
import { describeDevice, firewallRow, pcpWords } from './verdicts'

export type LogKind = 'run' | 'session'

export interface Log {
  text: string
  kind: LogKind | ''
}

// A report stands apart from what comes before and after it by an empty line; session lines follow line by line.
export function logAppend(log: Log, text: string, kind: LogKind): void {
  if (log.text) log.text += kind === 'run' || log.kind === 'run' ? '\n\n' : '\n'
  log.text += text
  log.kind = kind
}

// The shell presents Windows to the page, but the report names the system this build really runs on.
const SYSTEM = 'Linux'

const STUN_ATTRIBUTES: Record<number, [string, string]> = {
  0x0001: ['MAPPED-ADDRESS', 'the address and port the server saw, unmasked, the 2003 form'],
  0x0008: ['MESSAGE-INTEGRITY', 'a keyed hash, for servers that check credentials'],
  0x0009: ['ERROR-CODE', 'why the server refused'],
  0x0020: ['XOR-MAPPED-ADDRESS', 'the address and port the server saw, masked'],
  0x8022: ['SOFTWARE', "the server's software"],
  0x8023: ['ALTERNATE-SERVER', 'another server to ask instead'],
  0x8028: ['FINGERPRINT', 'a checksum over the message'],
  0x802b: ['RESPONSE-ORIGIN', 'the address the server answered from'],
  0x802c: ['OTHER-ADDRESS', "the server's second address, for NAT behavior tests"],
}

const GLOSSES: [RegExp, string][] = [
  [/^lo\d*$/, 'loopback, this machine only'],
  [/^utun\d+$/, "a tunnel, for a VPN or one of macOS's own services"],
  [/^awdl\d+$/, 'Apple Wireless Direct Link, for AirDrop and Continuity'],
  [/^llw\d+$/, 'low-latency Wi-Fi, beside awdl0'],
  [/^gif\d+$/, 'a generic tunnel'],
  [/^stf\d+$/, 'a 6to4 tunnel'],
  [/^(?:docker\d|br-)/, 'a Docker bridge'],
  [/^veth/, "one end of a container's link"],
  [/^tailscale\d+$/, 'Tailscale'],
  [/^wg\d+$/, 'WireGuard'],
]

export const groupHex = (hex: string) => (hex.match(/.{1,8}/g) ?? []).join(' ')

const utf8 = (bytes: Uint8Array) => new TextDecoder().decode(bytes)
const hexOf = (bytes: Uint8Array) => new Data({ array: bytes }).base16()

function bytesOf(hex: string): Uint8Array {
  try {
    return new Data({ base16: hex.toLowerCase() }).array()
  } catch {
    return new Uint8Array()
  }
}

function messageType(hex: string): string {
  const digits = hex.slice(0, 4)
  return digits === '0101' ? 'binding success' : digits === '0111' ? 'binding error' : `type ${digits}`
}

// One line per attribute after the 20-byte header; a value cut short by the datagram's end shows what is there.
function attributeLines(hex: string): string[] {
  const bytes = bytesOf(hex)
  const lines: string[] = []
  for (let at = 20; bytes.length - at >= 4;) {
    const type = (bytes[at] << 8) | bytes[at + 1]
    const length = (bytes[at + 2] << 8) | bytes[at + 3]
    const value = bytes.subarray(at + 4, at + 4 + length)
    const [name, note] = STUN_ATTRIBUTES[type] ?? ['unknown', 'not one this panel knows']
    let words: string
    if (type === 0x8022) words = utf8(value)
    else if (type === 0x0009 && value.length >= 4)
      words = `${(value[2] & 7) * 100 + value[3]} ${utf8(value.subarray(4))}`
    else words = groupHex(hexOf(value))
    lines.push(`    0x${type.toString(16).padStart(4, '0')} ${name}  ${words}  ${note}`)
    at += 4 + Math.ceil(length / 4) * 4
  }
  return lines
}

function bindingLines(result: ProbeResult, binding: Binding): string[] {
  const lines: string[] = []
  if (binding.to) {
    const source = result.source
    const seen = source?.success
      ? `the system says it would send there from ${source.value}`
      : (source?.outcome ?? '')
    lines.push(`  to ${binding.to} from port ${binding.local}; ${seen}`)
  }
  if (!binding.answer) return lines
  return [
    ...lines,
    `  answer from ${binding.from}, ${messageType(binding.answer)}: ${groupHex(binding.answer)}`,
    ...attributeLines(binding.answer),
  ]
}

function dns64Words(name: string, answers: string[]): string {
  const v6 = answers.some((a) => a.includes(':'))
  const v4 = answers.some((a) => !a.includes(':'))
  if (name === DNS64_NAME) return v6 ? 'IPv6 made up by DNS64' : 'IPv4 only, so no DNS64 here'
  if (name.startsWith('ip4.'))
    return v6 ? 'IPv6 too, made up by DNS64' : 'IPv4 only, which keeps its fetch on IPv4'
  return v4 ? 'IPv4 too' : 'IPv6 only, which keeps its fetch on IPv6'
}

const sends = (count: number) => (count > 1 ? `, sent ${count} times` : '')

function resultWords(result: ProbeResult): string {
  if (!result.success) return result.outcome ?? ''
  const value = result.value
  switch (result.kind) {
    case 'stun': {
      const b = value as Binding
      return `${sayEndpoint(b.address, b.port)}, ${say_size(b.bytes)}${sends(b.sends)}`
    }
    case 'interfaces': {
      const adapters = value as NetInterface[]
      return `${adapters.length} interfaces, ${adapters.reduce((n, a) => n + a.addresses.length, 0)} addresses`
    }
    case 'resolve': {
      const answers = value as string[]
      return `${answers.join(', ')}; ${dns64Words(result.name ?? '', answers)}`
    }
    case 'firewall-profiles':
      return (value as FirewallProfile[])
        .map((p) => `${p.name} ${p.enabled ? 'on' : 'off'}${p.current ? ', current' : ''}`)
        .join('; ')
    case 'firewall-rules':
      return `${(value as FirewallRule[]).length} rules`
    case 'natpmp': {
      const n = value as NatpmpAnswer
      return `external address ${n.address}, epoch ${n.epoch} seconds, ${sayDuration(n.epoch)} since the router's mapping table started`
    }
    case 'pcp': {
      const p = value as PcpAnswer
      const head =
        p.version === 0
          ? `NAT-PMP answered a version 2 request, result ${p.result}` +
            (p.result === 1 ? ' unsupported version, so the router speaks NAT-PMP only' : '')
          : `PCP answered, result ${pcpWords(p.result)}`
      return `${head}, epoch ${p.epoch} seconds, ${say_size(p.bytes)}: ${groupHex(p.answer)}${sends(p.sends)}`
    }
    case 'upnp': {
      const g = value as UpnpGateway
      return (
        `${g.service} at ${g.address}, description at ${g.root}, control at ${g.control}, ` +
        `${Object.keys(g.actions).length} actions; IPv6 firewall control ` +
        (g.firewall ? `at ${g.firewall}` : 'not offered')
      )
    }
    case 'upnp-description':
      return describeDevice(value as DeviceRecord, true)
    case 'upnp-mappings': {
      const m = value as UpnpMappings
      return `${m.mappings.length} mappings; ${m.ended}`
    }
    case 'upnp-firewall': {
      const f = value as UpnpFirewall
      return `IPv6 firewall ${f.enabled ? 'on' : 'off'}, inbound pinholes ${f.pinholes ? 'allowed' : 'not allowed'}`
    }
    default:
      return String(value)
  }
}

function detailLines(result: ProbeResult): string[] {
  if (!result.success) return []
  if (result.kind === 'upnp')
    return [
      `  actions: ${Object.keys((result.value as UpnpGateway).actions)
        .sort()
        .join(', ')}`,
    ]
  if (result.kind !== 'upnp-mappings') return []
  return (result.value as UpnpMappings).mappings.map(
    (m) =>
      `  ${m.protocol} ${m.external} to ${m.internal}` +
      (m.remote ? ` from ${m.remote} only` : '') +
      `, ${m.enabled ? 'enabled' : 'disabled'}` +
      `, ${m.lifetime > 0 ? `${sayDuration(m.lifetime)} left` : 'stays'}` +
      (m.description ? `, "${m.description}"` : ''),
  )
}

function ruleLines(rules: RulesRecord, who: string): string[] {
  if (rules.failed) return [`  unknown   ${rules.path}; ${who}, ${rules.failed}`]
  if (!rules.rules.length) return [`  no rules  ${rules.path}; ${who}`]
  return rules.rules.map((r) => {
    const ports = r.ports === '*' ? 'any ports' : r.ports === '' ? 'no ports' : r.ports
    const columns = [
      r.action.padEnd(5),
      r.direction.padEnd(3),
      r.protocol.padEnd(3),
      ports.padEnd(11),
      r.profiles.join(' and ').padEnd(26),
    ]
    return `  ${columns.join(' ')} "${r.name}"${r.enabled ? '' : ', off'}; ${who}`
  })
}

function firewallLines(record: CheckRecord): string[] {
  const summary = record.firewall
  if (!summary.known) return []
  return [
    '',
    `Firewall ${firewallRow(record)}`,
    ...ruleLines(summary.quillmar, `this copy of ${productName}`),
    ...ruleLines(summary.engine, "this copy's engine"),
  ]
}

function interfaceHead(iface: Interface): string {
  const parts = [
    iface.flags.join(', '),
    iface.port ? '' : (GLOSSES.find(([pattern]) => pattern.test(iface.name))?.[1] ?? ''),
    iface.routes.length ? `the default route for ${iface.routes.map((f) => `IPv${f}`).join(' and ')}` : '',
    iface.gateways.length ? `gateway ${iface.gateways.join(' and ')}` : '',
    iface.addresses.length ? '' : 'no addresses',
  ]
  return `${interfaceLabel(iface)}: ${parts.filter((p) => p).join('; ')}`
}

// The length of the longest text; folded rather than spread, since an adapter list may be long.
const longest = (texts: string[]) => texts.reduce((width, text) => Math.max(width, text.length), 0)

function interfaceLines(record: CheckRecord): string[] {
  if (!record.machine.length) return []
  const written = (a: { address: string; prefix: number }) => `${a.address}/${a.prefix}`
  const width = longest(record.machine.flatMap((i) => i.addresses.map(written)))
  return [
    '',
    ...record.machine.flatMap((iface) => [
      interfaceHead(iface),
      ...iface.addresses.map((a) => `  ${written(a).padEnd(width)}  ${a.notes.join(', ')}`),
    ]),
  ]
}

// Lines are gathered in array literals, never pushed as spread arguments: an answer may make more lines than a
// call takes arguments.
export function reportText(record: CheckRecord): string {
  const width = longest(record.results.map((r) => r.asked))
  return [
    `${sayLocalTick(record.moment)}, ${productName} ${record.version} on ${SYSTEM}`,
    ...record.results.flatMap((result) => [
      `${result.asked.padEnd(width)}  ${`${result.milliseconds} ms`.padStart(7)}  ${resultWords(result)}`,
      ...(result.binding ? bindingLines(result, result.binding) : []),
      ...detailLines(result),
    ]),
    ...firewallLines(record),
    ...interfaceLines(record),
  ].join('\n')
}
