import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { ENGINE, GATEWAY, INTERFACES, PROGRAM, STUN_ANSWER, stunEntry } from '../testing/checkRecord'
import {
  addressShape,
  destinationAddress,
  dynamicPort,
  readDescription,
  runCheck,
  runProbe,
  type CheckCommands,
  type Probe,
} from './check'
import { checkRows } from './panel'
import { NO_ANSWER, type CheckRecord } from './record'
import { reportText } from './report'
import { sessionRows, sessionState } from './session'

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(0)
})
afterEach(() => {
  vi.useRealTimers()
})

const monotonic = () => Date.now()

// A command's scripted end: answer or fail after so many milliseconds, or never.
type Step = { after: number; answer: unknown } | { after: number; error: string } | 'silent'
type Script = { [K in keyof CheckCommands]?: (...args: Parameters<CheckCommands[K]>) => Step }

function fakeShell(script: Script) {
  const calls: { name: string; args: unknown[]; at: number }[] = []
  const shell = new Proxy({} as CheckCommands, {
    get:
      (_, name: string) =>
      (...args: unknown[]) => {
        calls.push({ name, args, at: Date.now() })
        const make = script[name as keyof CheckCommands] as ((...a: unknown[]) => Step) | undefined
        const step: Step = make ? make(...args) : { after: 0, error: `${name} is not scripted` }
        if (step === 'silent') return new Promise(() => {})
        return new Promise((resolve, reject) =>
          setTimeout(() => ('error' in step ? reject(step.error) : resolve(step.answer)), step.after),
        )
      },
  })
  return { shell, calls }
}

async function check(
  script: Script,
): Promise<{ record: CheckRecord; calls: ReturnType<typeof fakeShell>['calls'] }> {
  const { shell, calls } = fakeShell(script)
  let draws = 0
  const running = runCheck(shell, {
    siteHost: 'quillmar.example',
    now: () => Date.now(),
    monotonic,
    random: () => [0.25, 0.5][draws++ % 2],
  })
  await vi.advanceTimersByTimeAsync(20000)
  return { record: await running, calls }
}

const answer = (value: unknown, after = 10): Step => ({ after, answer: value })
const error = (text: string, after = 10): Step => ({ after, error: text })
const locals: Record<string, string> = {
  '192.0.2.1': '192.168.1.20',
  '2001:db8::1': '2001:db8:0:1::20',
  '198.51.100.4': '192.168.1.20',
  '2001:db8::2': '2001:db8:0:1::20',
}

const HOME: Script = {
  app_version: () => answer('0.1.0'),
  paths_status: () => answer({ executable: PROGRAM }),
  engine_status: () => answer({ path: ENGINE }),
  net_local: (toward) =>
    locals[toward] ? answer(locals[toward], 1) : error('Invalid argument (os error 22)', 1),
  net_get: (url) =>
    url.includes('ip4.') ? answer('203.0.113.7\n', 80) : answer('<html><body>Bad gateway</body></html>'),
  net_stun: (servers, family, port) =>
    answer(
      family === 4
        ? {
            local: port,
            servers: [
              stunEntry({
                server: servers[0],
                to: '198.51.100.4:3478',
                address: '203.0.113.7',
                port,
                bytes: 48,
                answer: STUN_ANSWER,
                milliseconds: 30,
              }),
              stunEntry({
                server: servers[1],
                to: '198.51.100.5:3478',
                error: 'timed out',
                milliseconds: 4000,
              }),
            ],
          }
        : {
            local: port,
            servers: [
              stunEntry({ server: servers[0], to: '[2001:db8::2]:3478', address: '2001:db8:0:1::20', port }),
              stunEntry({
                server: servers[1],
                error: 'Name or service not known (os error -2)',
                milliseconds: 3,
              }),
            ],
          },
      40,
    ),
  net_interfaces: () => answer(INTERFACES),
  net_resolve: (name) => (name === 'ip6.quillmar.example' ? 'silent' : answer(['192.0.0.170'])),
  firewall_profiles: () => error('no Windows Firewall here'),
  firewall_rules: () => error('no Windows Firewall here'),
  net_natpmp: () => answer({ address: '203.0.113.7', epoch: 7200 }, 100),
  net_pcp_announce: () => 'silent',
  net_upnp_search: () => answer(GATEWAY, 50),
  net_upnp_description: () =>
    answer(
      '<root xmlns="urn:schemas-upnp-org:device-1-0"><device><modelName> R1 </modelName></device></root>',
    ),
  net_upnp_external: () => answer('203.0.113.7'),
  net_upnp_mappings: () => answer({ mappings: [], ended: 'the router said the list has ended' }),
  net_upnp_firewall: () => error('Request error. x', 4100),
}

// Ten levels of ten entities: the friendly name would grow to ten billion characters.
const ENTITY_CHAIN =
  '<?xml version="1.0"?><!DOCTYPE root [<!ENTITY e0 "lol">' +
  Array.from({ length: 9 }, (_, n) => `<!ENTITY e${n + 1} "${`&e${n};`.repeat(10)}">`).join('') +
  ']><root><device><friendlyName>&e9;</friendlyName></device></root>'

describe('runProbe', () => {
  const probe = (ask: () => Promise<unknown>, read: (a: unknown) => unknown = (a) => a): Probe => ({
    kind: 'route',
    family: 4,
    asked: 'route to 192.0.2.1',
    ask,
    read,
  })
  const after =
    (ms: number, settle: (resolve: (v: unknown) => void, reject: (e: unknown) => void) => void) => () =>
      new Promise((resolve, reject) => setTimeout(() => settle(resolve, reject), ms))

  test('the timer, the 4000 ms rule and the read', async () => {
    const cases: [Probe, object][] = [
      [
        probe(after(4300, (ok) => ok('192.0.2.9'))),
        { success: false, outcome: NO_ANSWER, milliseconds: 4250 },
      ],
      [
        probe(after(4100, (_, no) => no('Request error. x'))),
        { success: false, outcome: NO_ANSWER, milliseconds: 4100 },
      ],
      [
        probe(after(3999, (_, no) => no('Request error. x'))),
        { success: false, outcome: 'Request error. x', milliseconds: 3999 },
      ],
      [probe(after(12, (ok) => ok('192.0.2.9'))), { success: true, value: '192.0.2.9', milliseconds: 12 }],
      [
        probe(
          after(5, (ok) => ok('fe80::1')),
          (a) => addressShape(4, a),
        ),
        { success: false, outcome: 'not an IPv4 address: fe80::1', milliseconds: 5 },
      ],
    ]
    for (const [given, want] of cases) {
      const running = runProbe(given, monotonic)
      await vi.advanceTimersByTimeAsync(5000)
      expect(await running).toEqual({ kind: 'route', family: 4, asked: 'route to 192.0.2.1', ...want })
    }
  })
})

describe('reading answers', () => {
  test('address shapes', () => {
    expect(addressShape(4, '203.0.113.7')).toBe('203.0.113.7')
    expect(addressShape(6, '2001:DB8::1')).toBe('2001:DB8::1')
    expect(addressShape(6, '::ffff:192.0.2.1')).toBe('::ffff:192.0.2.1')
    const page =
      '<!DOCTYPE html><html><head><title>Welcome to the reflector of this project</title></head></html>'
    expect(() => addressShape(4, page)).toThrow(`not an IPv4 address: ${page.slice(0, 60)}`)
    expect(() => addressShape(4, '1.2.3')).toThrow('not an IPv4 address: 1.2.3')
    expect(() => addressShape(6, '2001-db8')).toThrow('not an IPv6 address: 2001-db8')
  })

  test('the device description', () => {
    const description =
      '<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion/><device>' +
      '<friendlyName> Home Router </friendlyName><manufacturer>Acme</manufacturer><modelName>R1</modelName>' +
      '<deviceList><device><modelNumber>inner</modelNumber></device></deviceList>' +
      '<presentationURL>http://192.168.1.1/</presentationURL></device></root>'
    expect(readDescription(description)).toEqual({
      friendly: 'Home Router',
      manufacturer: 'Acme',
      model: 'R1',
      number: '',
      description: '',
      url: 'http://192.168.1.1/',
    })
    const refused = [
      '<root><specVersion/></root>',
      '<root><device><modelName>R1</modelName></device>',
      '<root><device>unclosed</devise></root>',
      'not XML at all, only words, long enough to be cut after sixty characters',
      // A document type, which may declare entities the web view's parser would expand without bound.
      '<!DOCTYPE root><root><device><modelName>R1</modelName></device></root>',
      '<?xml version="1.0"?>\n<!doctype root SYSTEM "http://192.168.1.1/x.dtd"><root><device/></root>',
      ENTITY_CHAIN,
    ]
    for (const text of refused)
      expect(() => readDescription(text), text).toThrow(`not a device description: ${text.slice(0, 60)}`)
  })

  test('each word of the device description is cut to 256 characters, never within a character', () => {
    const long = 'R'.repeat(10000)
    const astral = `${'x'.repeat(255)}\u{1F600}tail`
    const read = readDescription(
      `<root><device><friendlyName> ${long} </friendlyName><modelName>${astral}</modelName>` +
        `<presentationURL>http://192.168.1.1/${long}</presentationURL></device></root>`,
    )
    expect(read.friendly).toBe('R'.repeat(256))
    expect(read.model).toBe('x'.repeat(255))
    expect(read.url).toBe(`http://192.168.1.1/${'R'.repeat(237)}`)
  })

  test('local ports span 49152 to 65535', () => {
    expect(dynamicPort(() => 0)).toBe(49152)
    expect(dynamicPort(() => 0.99999999)).toBe(65535)
  })

  test('a STUN destination without its port and brackets', () => {
    expect(destinationAddress('[2001:db8::2]:3478')).toBe('2001:db8::2')
    expect(destinationAddress('198.51.100.4:3478')).toBe('198.51.100.4')
  })
})

describe('runCheck', () => {
  test('three waves, each waiting for its slowest probe, and every result in its place', async () => {
    const { record, calls } = await check(HOME)
    expect(record.results.map((r) => [r.asked, r.success ? 'ok' : r.outcome, r.milliseconds])).toEqual([
      ['route to 192.0.2.1', 'ok', 1],
      ['GET https://ip4.quillmar.example/', 'ok', 80],
      ['STUN stun.quillmar.example:3478 from port 53248', 'ok', 30],
      ['STUN stun.cloudflare.com:3478 from port 53248', NO_ANSWER, 4000],
      ['route to 2001:db8::1', 'ok', 1],
      ['GET https://ip6.quillmar.example/', 'not an IPv6 address: <html><body>Bad gateway</body></html>', 10],
      ['STUN stun.quillmar.example:3478 from port 57344', 'ok', 12],
      ['STUN stun.cloudflare.com:3478 from port 57344', 'Name or service not known (os error -2)', 3],
      ['list interfaces', 'ok', 10],
      ['resolve ipv4only.arpa', 'ok', 10],
      ['resolve ip4.quillmar.example', 'ok', 10],
      ['resolve ip6.quillmar.example', NO_ANSWER, 4250],
      ['Windows firewall profiles', 'no Windows Firewall here', 10],
      ['Windows firewall rules for quillmar', 'no Windows Firewall here', 10],
      ['Windows firewall rules for quillmar-engine', 'no Windows Firewall here', 10],
      ['NAT-PMP to 192.168.1.1:5351', 'ok', 100],
      ['PCP ANNOUNCE to 192.168.1.1:5351', NO_ANSWER, 4250],
      ['UPnP search to 239.255.255.250:1900', 'ok', 50],
      ['GET http://192.168.1.1:49000/rootDesc.xml', 'ok', 10],
      ['UPnP GetExternalIPAddress at 192.168.1.1:49000', 'ok', 10],
      ['UPnP GetGenericPortMappingEntry at 192.168.1.1:49000', 'ok', 10],
      ['UPnP GetFirewallStatus at 192.168.1.1:49000', NO_ANSWER, 4100],
    ])

    // Each wave starts only once the one before has settled; the sources are asked between the first two.
    const started = (name: string) => calls.filter((c) => c.name === name).map((c) => c.at)
    expect(started('net_stun')).toEqual([10, 10])
    expect(started('net_local')).toEqual([10, 10, 4260, 4260, 4260])
    expect(started('net_natpmp')).toEqual([4261])
    expect(started('net_upnp_search')).toEqual([4261])
    expect(started('net_upnp_firewall')).toEqual([8511])
    expect(record.moment).toBe(0)

    expect(calls.find((c) => c.name === 'net_natpmp')!.args).toEqual(['192.168.1.1', 4])
    expect(calls.find((c) => c.name === 'net_stun')!.args).toEqual([
      ['stun.quillmar.example:3478', 'stun.cloudflare.com:3478'],
      4,
      53248,
      4,
    ])
    expect(calls.find((c) => c.name === 'net_upnp_external')!.args).toEqual([GATEWAY])
    expect(calls.find((c) => c.name === 'net_upnp_description')!.args).toEqual([GATEWAY, 65536, 4])
    expect(calls.find((c) => c.name === 'net_get')!.args).toEqual([
      'https://ip4.quillmar.example/',
      100,
      4,
      null,
    ])
    expect(calls.filter((c) => c.name === 'firewall_rules').map((c) => c.args)).toEqual([[PROGRAM], [ENGINE]])
  })

  test('each STUN server has its binding and the source toward it', async () => {
    const { record } = await check(HOME)
    const stun = record.results.filter((r) => r.kind === 'stun')
    expect(stun.map((r) => r.source)).toEqual([
      { success: true, value: '192.168.1.20' },
      { success: false, outcome: 'Invalid argument (os error 22)' },
      { success: true, value: '2001:db8:0:1::20' },
      undefined,
    ])
    expect(stun[0].value).toMatchObject({
      address: '203.0.113.7',
      port: 53248,
      local: 53248,
      answer: STUN_ANSWER,
    })
    expect(stun[3].binding).toMatchObject({
      to: '',
      local: 57344,
      error: 'Name or service not known (os error -2)',
    })
    expect(record.results[1].value).toBe('203.0.113.7')
    expect(record.results[18].value).toMatchObject({ model: 'R1', friendly: '' })
    expect(record.machine[0].routes).toEqual([4, 6])
    expect(record.firewall).toEqual({ known: false })
    expect(record.version).toBe('0.1.0')
  })

  test('with no network: no gateway to ask, and nothing sent to a gateway the search did not find', async () => {
    const unreachable = (after = 1) => error('Network is unreachable (os error 101)', after)
    const { record, calls } = await check({
      ...HOME,
      net_local: () => unreachable(),
      net_get: () => unreachable(),
      net_stun: () => unreachable(),
      net_interfaces: () => answer([INTERFACES[1]]),
      net_resolve: () => error('Temporary failure in name resolution (os error -3)'),
      net_upnp_search: () => error('No response within timeout', 4000),
    })
    const outcomes = record.results.slice(15).map((r) => [r.asked, r.outcome, r.milliseconds])
    expect(outcomes).toEqual([
      ['NAT-PMP to the gateway', 'no IPv4 gateway to ask', 0],
      ['PCP ANNOUNCE to the gateway', 'no IPv4 gateway to ask', 0],
      ['UPnP search to 239.255.255.250:1900', NO_ANSWER, 4000],
      ['GET the UPnP device description', 'no gateway found by the search', 0],
      ['UPnP GetExternalIPAddress', 'no gateway found by the search', 0],
      ['UPnP GetGenericPortMappingEntry', 'no gateway found by the search', 0],
      ['UPnP GetFirewallStatus', 'no gateway found by the search', 0],
    ])
    expect(record.results[2]).toMatchObject({ outcome: 'Network is unreachable (os error 101)' })
    expect(record.results[3].asked).toBe('STUN stun.cloudflare.com:3478 from port 53248')
    expect(calls.filter((c) => /natpmp|pcp|upnp_(?!search)/.test(c.name))).toEqual([])
  })

  test('a gateway without IPv6 firewall control is not asked about it', async () => {
    const { record, calls } = await check({
      ...HOME,
      net_upnp_search: () => answer({ ...GATEWAY, firewall: null }),
    })
    expect(record.results[21]).toMatchObject({
      success: false,
      outcome: 'the router offers no WANIPv6FirewallControl service',
      milliseconds: 0,
    })
    expect(calls.some((c) => c.name === 'net_upnp_firewall')).toBe(false)
  })

  test('the texts the shell will not give are left empty and the check goes on', async () => {
    const { record, calls } = await check({
      ...HOME,
      app_version: () => error('refused'),
      paths_status: () => error('refused'),
    })
    expect(record.version).toBe('')
    expect(record.results[13].asked).toBe('Windows firewall rules for ')
    expect(calls.filter((c) => c.name === 'firewall_rules').map((c) => c.args)).toEqual([[''], [ENGINE]])
  })
})

describe('hostile answers', () => {
  const NOT_AN_ADDRESS = '1:2:3:4:5:6:7:8:9::1'
  const HUGE = 'f'.repeat(1 << 20)
  const MANY = 200000
  const many = <T>(make: (n: number) => T) => Array.from({ length: MANY }, (_, n) => make(n))
  const address = (text: string) => ({ address: text, prefix: 64, flags: ['preferred'] })
  const adapter = (addresses: object[], gateways: string[]) => ({
    name: 'eth0',
    description: '',
    index: 2,
    flags: ['ethernet', 'up'],
    addresses,
    gateways,
  })
  const rule = { name: '', direction: '', action: '', enabled: false, profiles: [], protocol: '', ports: '' }
  const mapping = {
    protocol: '',
    external: -1,
    internal: '',
    remote: NOT_AN_ADDRESS,
    enabled: false,
    description: '',
    lifetime: -1,
  }
  const stunAnswer = (servers: object[]) => ({ local: 50000, servers })

  // For each command a probe asks: answers of its own shape that make no sense, huge ones and empty ones.
  const SHAPED: [keyof CheckCommands, string, unknown][] = [
    ['net_local', 'not an address', NOT_AN_ADDRESS],
    ['net_local', 'huge', `${HUGE}:`],
    ['net_local', 'empty', ''],
    ['net_get', 'not an address', `${NOT_AN_ADDRESS}\n`],
    ['net_get', 'huge', `${HUGE}:`],
    ['net_get', 'empty', ''],
    [
      'net_stun',
      'not an address',
      stunAnswer([
        stunEntry({
          to: `[${NOT_AN_ADDRESS}]:3478`,
          address: NOT_AN_ADDRESS,
          from: NOT_AN_ADDRESS,
          answer: 'zzz',
        }),
        stunEntry({ to: ':', answer: '0101' }),
      ]),
    ],
    ['net_stun', 'one server', stunAnswer([stunEntry({ address: '192.0.2.9', port: 1 })])],
    [
      'net_stun',
      'huge',
      stunAnswer([stunEntry({ address: HUGE, answer: '00'.repeat(1 << 19) }), stunEntry({ address: HUGE })]),
    ],
    ['net_stun', 'empty', stunAnswer([])],
    [
      'net_interfaces',
      'not an address',
      [
        adapter(
          [address(NOT_AN_ADDRESS), address('999.999.999.999'), { ...address('192.168.1.20'), valid: -1 }],
          [NOT_AN_ADDRESS, '999.1.1.1'],
        ),
      ],
    ],
    [
      'net_interfaces',
      'huge',
      [
        adapter(
          [address('192.168.1.20'), ...many((n) => address(`10.${n >> 16}.${(n >> 8) & 255}.${n & 255}`))],
          [],
        ),
      ],
    ],
    ['net_interfaces', 'empty', []],
    ['net_resolve', 'not an address', [NOT_AN_ADDRESS, '', ':', '64:ff9b::zz']],
    ['net_resolve', 'huge', many(() => NOT_AN_ADDRESS)],
    ['net_resolve', 'empty', []],
    [
      'firewall_profiles',
      'no sense',
      [{ name: '', current: true, enabled: false, block_all: true, inbound: '' }],
    ],
    [
      'firewall_profiles',
      'huge',
      many((n) => ({ name: `p${n}`, current: true, enabled: true, block_all: true, inbound: 'allow' })),
    ],
    ['firewall_profiles', 'empty', []],
    ['firewall_rules', 'no sense', [rule]],
    ['firewall_rules', 'huge', many(() => rule)],
    ['firewall_rules', 'empty', []],
    ['net_natpmp', 'not an address', { address: NOT_AN_ADDRESS, epoch: -1 }],
    ['net_natpmp', 'huge', { address: HUGE, epoch: Number.MAX_VALUE }],
    ['net_natpmp', 'empty', {}],
    ['net_pcp_announce', 'no sense', { version: 0, result: -1, epoch: -1, sends: 0, bytes: 0, answer: 'z' }],
    [
      'net_pcp_announce',
      'huge',
      { version: 2, result: 2 ** 53, epoch: 1e308, sends: 2 ** 53 - 1, bytes: 2 ** 53 - 1, answer: HUGE },
    ],
    ['net_pcp_announce', 'empty', {}],
    [
      'net_upnp_search',
      'no sense',
      { address: '', root: '', control: '', schema: '', service: '', actions: {}, firewall: '' },
    ],
    [
      'net_upnp_search',
      'huge',
      { ...GATEWAY, service: HUGE, actions: Object.fromEntries(many((n) => [`Action${n}`, []])) },
    ],
    ['net_upnp_search', 'empty', {}],
    ['net_upnp_description', 'entity chain', ENTITY_CHAIN],
    ['net_upnp_description', 'huge', `<root><device><friendlyName>${HUGE}</friendlyName></device></root>`],
    ['net_upnp_description', 'empty', ''],
    ['net_upnp_external', 'not an address', '999.999.999.999'],
    ['net_upnp_external', 'huge', HUGE],
    ['net_upnp_external', 'empty', ''],
    ['net_upnp_mappings', 'no sense', { mappings: [mapping], ended: '' }],
    ['net_upnp_mappings', 'huge', { mappings: many(() => mapping), ended: HUGE }],
    ['net_upnp_mappings', 'empty', {}],
    ['net_upnp_firewall', 'huge', { enabled: true, pinholes: true, more: HUGE }],
    ['net_upnp_firewall', 'empty', {}],
  ]
  // Answers of no command's shape, given by each command in turn.
  const WRONG: unknown[] = [
    null,
    true,
    -1,
    'garbage',
    [null, 'x'],
    { servers: 'x', mappings: 7, address: [] },
  ]
  const commands = [...new Set(SHAPED.map(([command]) => command))]
  const cases: [keyof CheckCommands, string, unknown][] = [
    ...SHAPED,
    ...commands.flatMap((command) =>
      WRONG.map((value): [keyof CheckCommands, string, unknown] => [
        command,
        `wrong shape ${JSON.stringify(value)}`,
        value,
      ]),
    ),
  ]

  test('an address that is not one is found nowhere; an answer of another shape fails its probe', async () => {
    const { record } = await check({
      ...HOME,
      net_get: () => answer(`${NOT_AN_ADDRESS}\n`),
      net_interfaces: () => answer({ interfaces: [] }),
    })
    expect(record.results[5]).toMatchObject({ success: true, value: NOT_AN_ADDRESS })
    expect(record.results[8]).toMatchObject({
      success: false,
      outcome: 'not what net_interfaces answers: {"interfaces":[]}',
    })
    const rows = new Map(checkRows(record))
    expect([rows.get('Public IPv6 address'), rows.get('Interfaces')]).toEqual([NOT_AN_ADDRESS, 'unknown'])
  })

  test.each(cases)(
    '%s answering %s: the check ends with a record, a report and every row',
    async (command, _, value) => {
      const { record } = await check({ ...HOME, [command]: () => answer(value) })
      expect(record.results).toHaveLength(22)
      const report = reportText(record)
      expect(report.split('\n', 1)[0]).toMatch(/, quillmar 0\.1\.0 on Linux$/)
      for (const result of record.results) expect(report).toContain(result.asked)
      for (const [label, words] of checkRows(record)) expect(typeof words, label).toBe('string')
      const session = { ...sessionState(), tables: [{ id: 1, address: NOT_AN_ADDRESS, nodes: null }] }
      expect(sessionRows(session, record.machine)).toContainEqual([
        'DHT table',
        `ID 1, counting, ${NOT_AN_ADDRESS}`,
      ])
    },
    // A huge answer makes a report of some hundred thousand lines, which a busy machine takes seconds over.
    60000,
  )
})
