// A finished check of a home network whose router answers everything, for the judgement and report tests.
import type { NetInterface, StunServer, UpnpGateway } from '../native/types'
import { machineModel } from '../connection/model'
import { firewallSummary, type CheckRecord, type Family, type ProbeResult } from '../connection/record'

export const PROGRAM = '/opt/quillmar/quillmar'
export const ENGINE = '/opt/quillmar/quillmar-engine/quillmar-engine'

// A binding success from the server: XOR-MAPPED-ADDRESS 203.0.113.7:51000, then SOFTWARE "fake stun".
export const STUN_ANSWER =
  '0101001c2112a4420102030405060708090a0b0c002000080001e62aea12d5458022000966616b65207374756e000000'

export const ok = <T>(value: T) => ({ success: true as const, value })
export const failed = (outcome: string) => ({ success: false as const, outcome })

export function stunEntry(fields: Partial<StunServer>): StunServer {
  return {
    server: '',
    to: '',
    address: '',
    port: 0,
    milliseconds: 12,
    sends: 1,
    bytes: 0,
    from: '',
    answer: '',
    error: '',
    ...fields,
  }
}

function stun(family: Family, server: string, entry: StunServer, local: number): ProbeResult {
  const binding = { ...entry, local }
  return {
    kind: 'stun',
    family,
    port: local,
    asked: `STUN ${server} from port ${local}`,
    ...(entry.error ? failed(entry.error) : ok(binding)),
    milliseconds: entry.milliseconds,
    binding,
    ...(entry.to ? { source: ok(family === 4 ? '192.168.1.20' : '2001:db8:0:1::20') } : {}),
  }
}

export const INTERFACES: NetInterface[] = [
  {
    name: 'eth0',
    description: 'Onboard Ethernet',
    index: 2,
    flags: ['ethernet', 'up'],
    addresses: [
      {
        address: '192.168.1.20',
        prefix: 24,
        flags: ['prefix dhcp', 'suffix dhcp', 'preferred'],
        valid: 86400,
        preferred: 1800,
      },
      {
        address: '2001:db8:0:1::20',
        prefix: 64,
        flags: ['prefix router-advertisement', 'suffix random', 'preferred'],
        valid: 4294967295,
        preferred: 4294967295,
      },
    ],
    gateways: ['192.168.1.1', 'fe80::1'],
  },
  {
    name: 'lo',
    description: '',
    index: 1,
    flags: ['loopback', 'up'],
    addresses: [{ address: '127.0.0.1', prefix: 8, flags: ['prefix manual', 'suffix manual', 'preferred'] }],
    gateways: [],
  },
]

export const GATEWAY: UpnpGateway = {
  address: '192.168.1.1:49000',
  root: '/rootDesc.xml',
  control: '/ctl/IPConn',
  schema: '/WANIPCn.xml',
  service: 'urn:schemas-upnp-org:service:WANIPConnection:1',
  actions: {
    GetExternalIPAddress: [],
    AddPortMapping: ['NewRemoteHost'],
    DeletePortMapping: ['NewRemoteHost'],
  },
  firewall: '/ctl/IP6FCtl',
}

const project = 'stun.quillmar.example:3478'
const other = 'stun.cloudflare.com:3478'

export function homeResults(): ProbeResult[] {
  const mapped4 = stunEntry({
    to: '198.51.100.4:3478',
    address: '203.0.113.7',
    port: 51000,
    bytes: 48,
    from: '198.51.100.4:3478',
    answer: STUN_ANSWER,
  })
  const mapped6 = stunEntry({ to: '[2001:db8::4]:3478', address: '2001:db8:0:1::20', port: 51500, bytes: 48 })
  return [
    { kind: 'route', family: 4, asked: 'route to 192.0.2.1', ...ok('192.168.1.20'), milliseconds: 1 },
    {
      kind: 'reflect',
      family: 4,
      asked: 'GET https://ip4.quillmar.example/',
      ...ok('203.0.113.7'),
      milliseconds: 80,
    },
    stun(4, project, { ...mapped4, server: project }, 51000),
    stun(4, other, { ...mapped4, server: other, milliseconds: 30 }, 51000),
    { kind: 'route', family: 6, asked: 'route to 2001:db8::1', ...ok('2001:db8:0:1::20'), milliseconds: 1 },
    {
      kind: 'reflect',
      family: 6,
      asked: 'GET https://ip6.quillmar.example/',
      ...ok('2001:db8:0:1::20'),
      milliseconds: 90,
    },
    stun(6, project, { ...mapped6, server: project }, 51500),
    stun(6, other, { ...mapped6, server: other }, 51500),
    { kind: 'interfaces', asked: 'list interfaces', ...ok(INTERFACES), milliseconds: 2 },
    {
      kind: 'resolve',
      name: 'ipv4only.arpa',
      asked: 'resolve ipv4only.arpa',
      ...ok(['192.0.0.170', '192.0.0.171']),
      milliseconds: 5,
    },
    {
      kind: 'resolve',
      name: 'ip4.quillmar.example',
      asked: 'resolve ip4.quillmar.example',
      ...ok(['198.51.100.7']),
      milliseconds: 5,
    },
    {
      kind: 'resolve',
      name: 'ip6.quillmar.example',
      asked: 'resolve ip6.quillmar.example',
      ...ok(['2001:db8::7']),
      milliseconds: 5,
    },
    {
      kind: 'firewall-profiles',
      asked: 'Windows firewall profiles',
      ...ok([
        { name: 'Domain', current: false, enabled: true, block_all: false, inbound: 'block' },
        { name: 'Private', current: true, enabled: true, block_all: false, inbound: 'block' },
        { name: 'Public', current: false, enabled: false, block_all: true, inbound: 'allow' },
      ]),
      milliseconds: 3,
    },
    {
      kind: 'firewall-rules',
      which: 'quillmar',
      asked: 'Windows firewall rules for quillmar',
      ...ok([
        {
          name: 'quillmar',
          direction: 'in',
          action: 'allow',
          enabled: true,
          profiles: ['Domain', 'Private', 'Public'],
          protocol: 'TCP',
          ports: '*',
        },
      ]),
      milliseconds: 3,
    },
    {
      kind: 'firewall-rules',
      which: 'engine',
      asked: 'Windows firewall rules for quillmar-engine',
      ...ok([]),
      milliseconds: 3,
    },
    {
      kind: 'natpmp',
      asked: 'NAT-PMP to 192.168.1.1:5351',
      ...ok({ address: '203.0.113.7', epoch: 7200 }),
      milliseconds: 4,
    },
    {
      kind: 'pcp',
      asked: 'PCP ANNOUNCE to 192.168.1.1:5351',
      ...ok({ version: 2, result: 0, epoch: 7200, sends: 2, bytes: 24, answer: '02800000000000000000' }),
      milliseconds: 504,
    },
    { kind: 'upnp', asked: 'UPnP search to 239.255.255.250:1900', ...ok(GATEWAY), milliseconds: 40 },
    {
      kind: 'upnp-description',
      asked: 'GET http://192.168.1.1:49000/rootDesc.xml',
      ...ok({
        friendly: 'Home Router',
        manufacturer: 'Acme',
        model: 'R1',
        number: '2',
        description: 'A router',
        url: 'http://192.168.1.1/',
      }),
      milliseconds: 6,
    },
    {
      kind: 'upnp-external',
      asked: 'UPnP GetExternalIPAddress at 192.168.1.1:49000',
      ...ok('203.0.113.7'),
      milliseconds: 6,
    },
    {
      kind: 'upnp-mappings',
      asked: 'UPnP GetGenericPortMappingEntry at 192.168.1.1:49000',
      ...ok({
        mappings: [
          {
            protocol: 'TCP',
            external: 6881,
            internal: '192.168.1.30:6881',
            remote: '',
            enabled: true,
            description: 'peer',
            lifetime: 0,
          },
          {
            protocol: 'UDP',
            external: 5000,
            internal: '192.168.1.31:5000',
            remote: '198.51.100.2',
            enabled: false,
            description: '',
            lifetime: 3600,
          },
        ],
        ended: 'the router said the list has ended',
      }),
      milliseconds: 12,
    },
    {
      kind: 'upnp-firewall',
      asked: 'UPnP GetFirewallStatus at 192.168.1.1:49000',
      ...ok({ enabled: true, pinholes: false }),
      milliseconds: 6,
    },
  ]
}

// The results with the nth one of a kind (and family) given a new outcome or fields.
export function change(
  results: ProbeResult[],
  kind: string,
  patch: Partial<ProbeResult>,
  family?: Family,
  nth = 0,
) {
  const at = results.filter((r) => r.kind === kind && (family === undefined || r.family === family))[nth]
  const { value: _, outcome: __, ...kept } = at
  results[results.indexOf(at)] = { ...kept, ...patch }
  return results
}

export function recordOf(results: ProbeResult[]): CheckRecord {
  return {
    moment: Date.UTC(2030, 9, 22, 18, 30, 5, 123),
    version: '0.1.0',
    results,
    machine: machineModel(results),
    firewall: firewallSummary(results, PROGRAM, ENGINE),
  }
}
