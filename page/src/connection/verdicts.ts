// The words of the router and firewall rows, from a check's results.
import { productName } from '../lib/product'
import type {
  FirewallProfile,
  NatpmpAnswer,
  PcpAnswer,
  UpnpFirewall,
  UpnpGateway,
  UpnpMappings,
} from '../native/types'
import { addressClass, mappingKind, sayDuration, shortOutcome } from './model'
import {
  fileName,
  find,
  succeeded,
  timedOut,
  type CheckRecord,
  type DeviceRecord,
  type ProbeResult,
  type RulesRecord,
} from './record'

const PCP_RESULTS: [string, string][] = [
  ['SUCCESS', 'the router speaks PCP'],
  ['UNSUPP_VERSION', 'the router speaks an older version'],
  ['NOT_AUTHORIZED', 'the router refuses this client'],
  ['MALFORMED_REQUEST', "the router couldn't read the request"],
  ['UNSUPP_OPCODE', "the router doesn't do this operation"],
  ['UNSUPP_OPTION', "the router doesn't know an option sent"],
  ['MALFORMED_OPTION', "the router couldn't read an option sent"],
  ['NETWORK_FAILURE', 'the router has no working connection'],
  ['NO_RESOURCES', 'the router is out of room'],
  ['UNSUPP_PROTOCOL', "the router doesn't map this transport protocol"],
  ['USER_EX_QUOTA', 'this client has used its share of mappings'],
  ['CANNOT_PROVIDE_EXTERNAL', "the router can't give the external port or address asked for"],
  ['ADDRESS_MISMATCH', "the address in the request isn't the packet's source"],
  ['EXCESSIVE_REMOTE_PEERS', 'too many remote peers in one request'],
]

export function pcpWords(code: number): string {
  const [name, words] = PCP_RESULTS[code] ?? ['unknown', 'not a code this panel knows']
  return `${code} ${name}, ${words}`
}

export function describeDevice(device: DeviceRecord, long: boolean): string {
  const parts: string[] = []
  for (const part of [device.manufacturer, device.model || device.friendly, device.number])
    if (part && !parts.includes(part)) parts.push(part)
  const short = parts.length ? parts.join(' ') : 'unnamed'
  if (!long) return short
  const quoted =
    `${short}; friendly name "${device.friendly}", model "${device.model}", ` +
    `number "${device.number}", description "${device.description}"`
  return device.url ? `${quoted}, settings page ${device.url}` : quoted
}

export const serviceName = (service: string) => service.split(':').slice(-2).join(':')

// "none, {outcome}" for a failure, "no answer" for one that ran out of time.
const failedWords = (result: ProbeResult | undefined) =>
  timedOut(result) ? 'no answer' : `none, ${result?.outcome ?? ''}`

function sayProfile(profile: FirewallProfile): string {
  let words = `${profile.name} ${profile.enabled ? 'on' : 'off'}`
  if (profile.block_all) words += ', blocking all incoming'
  if (profile.inbound === 'allow') words += ', incoming allowed by default'
  return words
}

export function firewallRow(record: CheckRecord): string {
  const summary = record.firewall
  if (!summary.known) return 'unknown'
  const current = summary.profiles.filter((p) => p.current)
  const first = current.length
    ? `${current.map(sayProfile).join(' and ')}, the current network's profile`
    : 'no current profile'
  return [first, ...summary.profiles.filter((p) => !p.current).map(sayProfile)].join('; ')
}

function ruleWords(rules: RulesRecord): string {
  if (rules.failed) return `unknown, ${rules.failed}`
  if (!rules.rules.length) return 'no rules'
  return rules.rules
    .map(
      (r) =>
        `${r.action} ${r.direction} ${r.protocol} on ${r.profiles.join(' and ')}` +
        (r.enabled ? '' : ', off'),
    )
    .join(', ')
}

export function firewallRulesRow(record: CheckRecord): string {
  const summary = record.firewall
  if (!summary.known) return 'unknown'
  return (
    `${productName} ${ruleWords(summary.quillmar)}, ` +
    `${fileName(summary.engine.path)} ${ruleWords(summary.engine)}`
  )
}

export function natpmpRow(record: CheckRecord): string {
  const result = find(record.results, 'natpmp')
  const answer = succeeded<NatpmpAnswer>(result)
  if (!answer) return failedWords(result)
  return `external address ${answer.address}, epoch ${sayDuration(answer.epoch)}`
}

export function pcpRow(record: CheckRecord): string {
  const result = find(record.results, 'pcp')
  const answer = succeeded<PcpAnswer>(result)
  if (!answer) return failedWords(result)
  const epoch = sayDuration(answer.epoch)
  if (answer.version === 0)
    return `none, the router answered in NAT-PMP's form that version 2 is unsupported, so it speaks NAT-PMP only; epoch ${epoch}`
  return `${pcpWords(answer.result)}; epoch ${epoch}`
}

export function upnpRow(record: CheckRecord): string {
  const search = find(record.results, 'upnp')
  const gateway = succeeded<UpnpGateway>(search)
  if (!gateway) return failedWords(search)
  const result = (kind: string) => find(record.results, kind)
  const device = succeeded<DeviceRecord>(result('upnp-description'))
  const external = succeeded<string>(result('upnp-external'))
  const mappings = succeeded<UpnpMappings>(result('upnp-mappings'))
  const firewall = succeeded<UpnpFirewall>(result('upnp-firewall'))
  const parts = [
    `${serviceName(gateway.service)} at ${gateway.address}` +
      (device ? ` (${describeDevice(device, false)})` : ''),
    external !== undefined
      ? `external address ${external}`
      : `external address ${shortOutcome(result('upnp-external'))}`,
    mappings ? `${mappings.mappings.length} mappings` : `mappings ${shortOutcome(result('upnp-mappings'))}`,
    !gateway.firewall
      ? 'no IPv6 firewall control'
      : firewall
        ? `IPv6 firewall ${firewall.enabled ? 'on' : 'off'}, pinholes ${firewall.pinholes ? 'allowed' : 'not allowed'}`
        : `IPv6 firewall ${shortOutcome(result('upnp-firewall'))}`,
  ]
  return parts.join(', ')
}

export function routerSpeaksRow(record: CheckRecord): string {
  const search = find(record.results, 'upnp')
  const gateway = succeeded<UpnpGateway>(search)
  const upnp = gateway
    ? `UPnP IGD version ${gateway.service.split(':').pop()}`
    : `no UPnP, ${timedOut(search) ? 'no answer to the search' : (search?.outcome ?? '')}`
  const natpmp = find(record.results, 'natpmp')
  const pcp = find(record.results, 'pcp')
  const pcpAnswer = succeeded<PcpAnswer>(pcp)
  const spoken: string[] = []
  if (pcpAnswer?.version === 2) spoken.push('PCP')
  if (natpmp?.success || pcpAnswer?.version === 0) spoken.push('NAT-PMP')
  const port = spoken.length
    ? spoken.join(' and ')
    : timedOut(natpmp) && timedOut(pcp)
      ? 'no answer on port 5351'
      : `not NAT-PMP or PCP, ${natpmp?.outcome ?? ''}`
  return `${upnp}; ${port}`
}

export function carrierNatRow(record: CheckRecord): string {
  const reasons: string[] = []
  let verdict = ''
  const external =
    succeeded<NatpmpAnswer>(find(record.results, 'natpmp'))?.address ??
    succeeded<string>(find(record.results, 'upnp-external'))
  const reflected = succeeded<string>(find(record.results, 'reflect', 4))
  if (external === undefined) {
    reasons.push('the router reported no external address')
  } else if (reflected === undefined) {
    reasons.push(`the reflector saw no IPv4 address to set the router's ${external} against`)
  } else if (external === reflected) {
    verdict = 'unlikely'
    reasons.push(`the router's external address ${external} is the one the internet sees`)
  } else {
    reasons.push(
      `the router's external address ${external} isn't the one the internet sees, ${reflected}, ` +
        'so something translates again above the router',
    )
    const kind = addressClass(external)
    if (kind === 'shared address space') {
      verdict = 'likely'
      reasons.push(
        "and it's in the shared address space, 100.64.0.0/10, which carriers use behind their translators",
      )
    } else if (kind === 'private') {
      verdict = 'possible'
      reasons.push(
        "and it's private, which fits a second router, like a provider's modem, as well as a carrier using private addresses",
      )
    } else {
      verdict = 'likely'
    }
  }
  if (record.machine.some((i) => i.routes.includes(4) && i.addresses.some((a) => a.shared))) {
    verdict = 'likely'
    reasons.push('an address on the default route is in the shared address space')
  }
  if (mappingKind(record, 4) === 'endpoint-dependent')
    reasons.push(
      "the IPv4 mapping is endpoint-dependent, which fits a carrier's translator, though some home routers do the same",
    )
  const text = `${verdict || 'unknown'}: ${reasons.join('; ')}`
  return verdict === 'unlikely'
    ? `${text}; address-plus-port sharing, where the carrier gives the router a public address and a slice of its ports, would pass every check here`
    : text
}
