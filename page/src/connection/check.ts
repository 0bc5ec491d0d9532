// The connection check: three waves of probes, each bounded by its own timer, gathered into one record.
import { errorText } from '../lib/errors'
import { answerOf, sample, type Command } from './answers'
import type {
  FirewallProfile,
  FirewallRule,
  NatpmpAnswer,
  NetInterface,
  PcpAnswer,
  StunAnswer,
  UpnpFirewall,
  UpnpGateway,
  UpnpMappings,
} from '../native/types'
import { gatewayOf, machineModel } from './model'
import {
  DNS64_NAME,
  fileName,
  firewallSummary,
  NO_ANSWER,
  PROBE_SECONDS,
  PROBE_TIMER_MS,
  type Binding,
  type CheckRecord,
  type DeviceRecord,
  type Family,
  type Outcome,
  type ProbeFields,
  type ProbeResult,
} from './record'

const LATE_MS = PROBE_SECONDS * 1000
const REFLECTOR_LIMIT = 100
const DESCRIPTION_LIMIT = 65536
const ROUTE_DESTINATIONS = { 4: '192.0.2.1', 6: '2001:db8::1' } as const
const SEARCH_TARGET = '239.255.255.250:1900'
// A public STUN server of another operator, asked after the project's own.
const OTHER_STUN_SERVER = 'stun.cloudflare.com:3478'

// The commands the check asks, each settling with its answer or failing with the command's error text.
export interface CheckCommands {
  app_version(): Promise<string>
  paths_status(): Promise<{ executable: string }>
  engine_status(): Promise<{ path: string }>
  net_get(url: string, limit: number, seconds: number, save: string | null): Promise<string>
  net_local(toward: string): Promise<string>
  net_resolve(name: string): Promise<string[]>
  net_stun(servers: string[], family: number, port: number, seconds: number): Promise<StunAnswer>
  net_pcp_announce(gateway: string, seconds: number): Promise<PcpAnswer>
  net_natpmp(gateway: string, seconds: number): Promise<NatpmpAnswer>
  net_interfaces(): Promise<NetInterface[]>
  firewall_profiles(): Promise<FirewallProfile[]>
  firewall_rules(path: string): Promise<FirewallRule[]>
  net_upnp_search(seconds: number): Promise<UpnpGateway>
  net_upnp_external(gateway: UpnpGateway): Promise<string>
  net_upnp_mappings(gateway: UpnpGateway): Promise<UpnpMappings>
  net_upnp_description(gateway: UpnpGateway, limit: number, seconds: number): Promise<string>
  net_upnp_firewall(gateway: UpnpGateway): Promise<UpnpFirewall>
}

export interface Probe extends ProbeFields {
  ask(): Promise<unknown>
  read(answer: unknown): unknown
}

// What the check needs of the page around it; the defaults are the web view's own clocks and randomness.
export interface CheckEnvironment {
  siteHost: string
  now?: () => number
  monotonic?: () => number
  random?: () => number
}

export const stunServers = (siteHost: string) => [`stun.${siteHost}:3478`, OTHER_STUN_SERVER]
export const reflectorOf = (siteHost: string, family: Family) => `https://ip${family}.${siteHost}/`
export const resolvedNames = (siteHost: string) => [DNS64_NAME, `ip4.${siteHost}`, `ip6.${siteHost}`]

// A local port above the registered range: 49152 plus a whole random number below 16384.
export function dynamicPort(random: () => number): number {
  return 49152 + Math.floor(random() * 16384)
}

const fail = (outcome: string) => (): Promise<never> => Promise.reject(outcome)
const shaped = (command: Command) => (answer: unknown) => answerOf(command, answer)

const SHAPES = { 4: /^\d{1,3}(?:\.\d{1,3}){3}$/, 6: /^[0-9A-Fa-f]*:[0-9A-Fa-f:.]*$/ } as const

export function addressShape(family: Family, text: unknown): string {
  const given = String(text)
  if (!SHAPES[family].test(given)) throw new Error(`not an IPv${family} address: ${sample(given)}`)
  return given
}

// The web view's XML parser expands the entities a document declares for itself, without bound; the native reader
// skips any document type, and here a description that declares one is not read at all.
const DECLARATION = /<!(?:DOCTYPE|ENTITY)/i
// The device words are meant to be a few dozen characters; a longer one is cut, never at half a character.
const WORD_LIMIT = 256

function cutWord(text: string): string {
  const kept = text.slice(0, WORD_LIMIT)
  return /[\uD800-\uDBFF]$/.test(kept) ? kept.slice(0, -1) : kept
}

// The device element and its six words, by local name so that namespaces don't matter.
export function readDescription(text: unknown): DeviceRecord {
  const given = String(text)
  const refused = new Error(`not a device description: ${sample(given)}`)
  if (DECLARATION.test(given)) throw refused
  const doc = new DOMParser().parseFromString(given, 'application/xml')
  const child = (parent: Element | null | undefined, name: string) =>
    parent ? Array.from(parent.children).find((e) => e.localName === name) : undefined
  const device = child(doc.documentElement, 'device')
  if (!device || doc.getElementsByTagName('parsererror').length) throw refused
  const word = (name: string) => cutWord(child(device, name)?.textContent?.trim() ?? '')
  return {
    friendly: word('friendlyName'),
    manufacturer: word('manufacturer'),
    model: word('modelName'),
    number: word('modelNumber'),
    description: word('modelDescription'),
    url: word('presentationURL'),
  }
}

// Races the command against the probe timer; a late command runs on unseen and its answer is dropped.
export async function runProbe(
  probe: Probe,
  monotonic: () => number = () => performance.now(),
): Promise<ProbeResult> {
  const { ask, read, ...fields } = probe
  const start = monotonic()
  let timer: ReturnType<typeof setTimeout> | undefined
  const late = new Promise<Outcome>((resolve) => {
    timer = setTimeout(() => resolve({ success: false, outcome: NO_ANSWER }), PROBE_TIMER_MS)
  })
  const answered = (async (): Promise<Outcome> => {
    try {
      return { success: true, value: read(await ask()) }
    } catch (error) {
      return { success: false, outcome: errorText(error) }
    }
  })()
  const settled = await Promise.race([answered, late])
  clearTimeout(timer)
  const milliseconds = Math.round(monotonic() - start)
  if (!settled.success && milliseconds >= LATE_MS) settled.outcome = NO_ANSWER
  return { ...fields, ...settled, milliseconds }
}

function waveOne(shell: CheckCommands, siteHost: string, random: () => number, paths: string[]): Probe[] {
  const [program, engine] = paths
  const servers = stunServers(siteHost)
  const probes: Probe[] = []
  for (const family of [4, 6] as const) {
    const destination = ROUTE_DESTINATIONS[family]
    const reflector = reflectorOf(siteHost, family)
    const port = dynamicPort(random)
    probes.push(
      {
        kind: 'route',
        family,
        asked: `route to ${destination}`,
        ask: () => shell.net_local(destination),
        read: (answer) => addressShape(family, answer),
      },
      {
        kind: 'reflect',
        family,
        asked: `GET ${reflector}`,
        ask: () => shell.net_get(reflector, REFLECTOR_LIMIT, PROBE_SECONDS, null),
        read: (answer) => addressShape(family, String(answer).trim()),
      },
      {
        kind: 'stun',
        family,
        port,
        asked: `STUN from port ${port}`,
        ask: () => shell.net_stun(servers, family, port, PROBE_SECONDS),
        read: (answer) =>
          answerOf('net_stun', answer, (a) => (a as StunAnswer).servers.length >= servers.length),
      },
    )
  }
  probes.push({
    kind: 'interfaces',
    asked: 'list interfaces',
    ask: () => shell.net_interfaces(),
    read: shaped('net_interfaces'),
  })
  for (const name of resolvedNames(siteHost))
    probes.push({
      kind: 'resolve',
      name,
      asked: `resolve ${name}`,
      ask: () => shell.net_resolve(name),
      read: shaped('net_resolve'),
    })
  probes.push(
    {
      kind: 'firewall-profiles',
      asked: 'Windows firewall profiles',
      ask: () => shell.firewall_profiles(),
      read: shaped('firewall_profiles'),
    },
    {
      kind: 'firewall-rules',
      which: 'quillmar',
      asked: `Windows firewall rules for ${fileName(program)}`,
      ask: () => shell.firewall_rules(program),
      read: shaped('firewall_rules'),
    },
    {
      kind: 'firewall-rules',
      which: 'engine',
      asked: `Windows firewall rules for ${fileName(engine)}`,
      ask: () => shell.firewall_rules(engine),
      read: shaped('firewall_rules'),
    },
  )
  return probes
}

// One result per STUN server, in the place of the probe's own.
function splitStun(result: ProbeResult, servers: string[]): ProbeResult[] {
  return servers.map((server, at) => {
    const asked = `STUN ${server} from port ${result.port}`
    if (!result.success) return { ...result, asked }
    const answer = result.value as StunAnswer
    const entry = answer.servers[at]
    const binding: Binding = { ...entry, local: answer.local }
    const { value: _, ...fields } = result
    const outcome: Outcome = !entry.error
      ? { success: true, value: binding }
      : { success: false, outcome: entry.milliseconds >= LATE_MS ? NO_ANSWER : entry.error }
    return { ...fields, asked, ...outcome, milliseconds: entry.milliseconds, binding }
  })
}

// "[2001:db8::2]:3478" and "198.51.100.4:3478" to the bare addresses.
export function destinationAddress(to: string): string {
  return to.replace(/:\d+$/, '').replace(/^\[/, '').replace(/\]$/, '')
}

async function addSources(shell: CheckCommands, results: ProbeResult[]): Promise<void> {
  await Promise.all(
    results
      .filter((result) => result.binding?.to)
      .map(async (result) => {
        try {
          result.source = {
            success: true,
            value: await shell.net_local(destinationAddress(result.binding!.to)),
          }
        } catch (error) {
          result.source = { success: false, outcome: errorText(error) }
        }
      }),
  )
}

function waveTwo(shell: CheckCommands, gateway: string): Probe[] {
  const ask = (command: () => Promise<unknown>) => (gateway ? command : fail('no IPv4 gateway to ask'))
  return [
    {
      kind: 'natpmp',
      asked: gateway ? `NAT-PMP to ${gateway}:5351` : 'NAT-PMP to the gateway',
      ask: ask(() => shell.net_natpmp(gateway, PROBE_SECONDS)),
      read: shaped('net_natpmp'),
    },
    {
      kind: 'pcp',
      asked: gateway ? `PCP ANNOUNCE to ${gateway}:5351` : 'PCP ANNOUNCE to the gateway',
      ask: ask(() => shell.net_pcp_announce(gateway, PROBE_SECONDS)),
      read: shaped('net_pcp_announce'),
    },
    {
      kind: 'upnp',
      asked: `UPnP search to ${SEARCH_TARGET}`,
      ask: () => shell.net_upnp_search(PROBE_SECONDS),
      read: shaped('net_upnp_search'),
    },
  ]
}

function waveThree(shell: CheckCommands, gateway: UpnpGateway | null): Probe[] {
  const at = gateway ? ` at ${gateway.address}` : ''
  const ask = (command: (found: UpnpGateway) => Promise<unknown>) =>
    gateway ? () => command(gateway) : fail('no gateway found by the search')
  return [
    {
      kind: 'upnp-description',
      asked: gateway ? `GET http://${gateway.address}${gateway.root}` : 'GET the UPnP device description',
      ask: ask((found) => shell.net_upnp_description(found, DESCRIPTION_LIMIT, PROBE_SECONDS)),
      read: readDescription,
    },
    {
      kind: 'upnp-external',
      asked: `UPnP GetExternalIPAddress${at}`,
      ask: ask((found) => shell.net_upnp_external(found)),
      read: (answer) => addressShape(4, answer),
    },
    {
      kind: 'upnp-mappings',
      asked: `UPnP GetGenericPortMappingEntry${at}`,
      ask: ask((found) => shell.net_upnp_mappings(found)),
      read: shaped('net_upnp_mappings'),
    },
    {
      kind: 'upnp-firewall',
      asked: `UPnP GetFirewallStatus${at}`,
      ask: ask((found) =>
        found.firewall
          ? shell.net_upnp_firewall(found)
          : Promise.reject('the router offers no WANIPv6FirewallControl service'),
      ),
      read: shaped('net_upnp_firewall'),
    },
  ]
}

async function settledText<T>(promise: Promise<T>, pick: (value: T) => unknown): Promise<string> {
  try {
    const picked = pick(await promise)
    return typeof picked === 'string' ? picked : ''
  } catch {
    return ''
  }
}

export async function runCheck(shell: CheckCommands, environment: CheckEnvironment): Promise<CheckRecord> {
  const {
    siteHost,
    now = () => Date.now(),
    monotonic = () => performance.now(),
    random = () => Math.random(),
  } = environment
  const run = (probes: Probe[]) => Promise.all(probes.map((probe) => runProbe(probe, monotonic)))
  const moment = now()
  // Texts the record needs; one the shell won't give is left empty and the check goes on.
  const [version, program, engine] = await Promise.all([
    settledText(shell.app_version(), (v) => v),
    settledText(shell.paths_status(), (p) => p.executable),
    settledText(shell.engine_status(), (e) => e.path),
  ])

  const servers = stunServers(siteHost)
  const results = (await run(waveOne(shell, siteHost, random, [program, engine]))).flatMap((result) =>
    result.kind === 'stun' ? splitStun(result, servers) : [result],
  )
  await addSources(shell, results)
  const machine = machineModel(results)

  const second = await run(waveTwo(shell, gatewayOf(4, machine)))
  results.push(...second)
  const search = second[2]
  results.push(...(await run(waveThree(shell, search.success ? (search.value as UpnpGateway) : null))))

  return {
    moment,
    version,
    results,
    machine,
    firewall: firewallSummary(results, program, engine),
  }
}
