// @vitest-environment node
import { describe, expect, test } from 'vitest'
import { change, failed, homeResults, INTERFACES, ok, recordOf, stunEntry } from '../testing/checkRecord'
import { NO_ANSWER, type Outcome, type ProbeResult } from './record'
import {
  carrierNatRow,
  describeDevice,
  firewallRow,
  firewallRulesRow,
  natpmpRow,
  pcpRow,
  pcpWords,
  routerSpeaksRow,
  serviceName,
  upnpRow,
} from './verdicts'

const pcp = (version: number, result: number, epoch = 7200) =>
  ok({ version, result, epoch, sends: 1, bytes: 24, answer: '' })

describe('router rows', () => {
  test('NAT-PMP, PCP and what the router speaks on port 5351', () => {
    const noGateway = failed('no IPv4 gateway to ask')
    const cases: {
      natpmp: Outcome
      pcp: Outcome
      rows: [string, string, string]
    }[] = [
      {
        natpmp: noGateway,
        pcp: noGateway,
        rows: [
          'none, no IPv4 gateway to ask',
          'none, no IPv4 gateway to ask',
          'not NAT-PMP or PCP, no IPv4 gateway to ask',
        ],
      },
      {
        natpmp: failed(NO_ANSWER),
        pcp: failed(NO_ANSWER),
        rows: ['no answer', 'no answer', 'no answer on port 5351'],
      },
      {
        natpmp: ok({ address: '203.0.113.7', epoch: 90 }),
        pcp: pcp(0, 1, 90),
        rows: [
          'external address 203.0.113.7, epoch 1 minute',
          "none, the router answered in NAT-PMP's form that version 2 is unsupported, so it speaks NAT-PMP only; epoch 1 minute",
          'NAT-PMP',
        ],
      },
      {
        natpmp: failed(NO_ANSWER),
        pcp: pcp(2, 2),
        rows: ['no answer', '2 NOT_AUTHORIZED, the router refuses this client; epoch 2 hours', 'PCP'],
      },
      {
        natpmp: ok({ address: '203.0.113.7', epoch: 7200 }),
        pcp: pcp(2, 99),
        rows: [
          'external address 203.0.113.7, epoch 2 hours',
          '99 unknown, not a code this panel knows; epoch 2 hours',
          'PCP and NAT-PMP',
        ],
      },
    ]
    for (const c of cases) {
      const record = recordOf(change(change(homeResults(), 'natpmp', c.natpmp), 'pcp', c.pcp))
      const speaks = routerSpeaksRow(record).split('; ')[1]
      expect([natpmpRow(record), pcpRow(record), speaks]).toEqual(c.rows)
    }
  })

  test('pcpWords of the first and last codes', () => {
    expect(pcpWords(0)).toBe('0 SUCCESS, the router speaks PCP')
    expect(pcpWords(13)).toBe('13 EXCESSIVE_REMOTE_PEERS, too many remote peers in one request')
    expect(pcpWords(14)).toBe('14 unknown, not a code this panel knows')
  })

  test('the UPnP row and the search part of what the router speaks', () => {
    const home = recordOf(homeResults())
    expect(upnpRow(home)).toBe(
      'WANIPConnection:1 at 192.168.1.1:49000 (Acme R1 2), external address 203.0.113.7, 2 mappings, ' +
        'IPv6 firewall on, pinholes not allowed',
    )
    expect(routerSpeaksRow(home)).toBe('UPnP IGD version 1; PCP and NAT-PMP')

    const partly = homeResults()
    change(partly, 'upnp-description', failed('not a device description: x'))
    change(partly, 'upnp-external', failed(NO_ANSWER))
    change(partly, 'upnp-mappings', failed('HTTP error 500'))
    change(partly, 'upnp-firewall', failed('Request error. x'))
    expect(upnpRow(recordOf(partly))).toBe(
      'WANIPConnection:1 at 192.168.1.1:49000, external address no answer, mappings none, IPv6 firewall none',
    )

    const noFirewall = change(
      homeResults(),
      'upnp',
      ok({ ...(homeResults()[17].value as object), firewall: null }),
    )
    expect(upnpRow(recordOf(noFirewall)).endsWith(', no IPv6 firewall control')).toBe(true)

    const silent = recordOf(change(homeResults(), 'upnp', failed(NO_ANSWER)))
    expect(upnpRow(silent)).toBe('no answer')
    expect(routerSpeaksRow(silent)).toBe('no UPnP, no answer to the search; PCP and NAT-PMP')
    const refused = recordOf(change(homeResults(), 'upnp', failed('IO error: x')))
    expect(upnpRow(refused)).toBe('none, IO error: x')
    expect(routerSpeaksRow(refused).startsWith('no UPnP, IO error: x;')).toBe(true)
  })

  test('describeDevice short and long', () => {
    const device = {
      friendly: 'Box',
      manufacturer: 'Acme',
      model: 'Acme',
      number: '',
      description: '',
      url: '',
    }
    expect(describeDevice(device, false)).toBe('Acme')
    expect(describeDevice({ ...device, model: '' }, false)).toBe('Acme Box')
    expect(describeDevice({ ...device, friendly: '', manufacturer: '', model: '' }, false)).toBe('unnamed')
    expect(describeDevice({ ...device, url: 'http://192.168.1.1/' }, true)).toBe(
      'Acme; friendly name "Box", model "Acme", number "", description "", settings page http://192.168.1.1/',
    )
    expect(serviceName('urn:schemas-upnp-org:service:WANPPPConnection:1')).toBe('WANPPPConnection:1')
  })
})

describe('carrier-grade NAT', () => {
  const withExternal = (external: string, reflected: Outcome) =>
    change(change(homeResults(), 'natpmp', ok({ address: external, epoch: 1 })), 'reflect', reflected, 4)
  const sharing =
    '; address-plus-port sharing, where the carrier gives the router a public address and a slice of its ports, would pass every check here'

  test('judged from the router external address, the reflector and the machine', () => {
    const cases: [ProbeResult[], string][] = [
      [
        withExternal('203.0.113.7', ok('203.0.113.7')),
        "unlikely: the router's external address 203.0.113.7 is the one the internet sees" + sharing,
      ],
      [
        withExternal('100.70.1.2', ok('203.0.113.9')),
        "likely: the router's external address 100.70.1.2 isn't the one the internet sees, 203.0.113.9, " +
          'so something translates again above the router; ' +
          "and it's in the shared address space, 100.64.0.0/10, which carriers use behind their translators",
      ],
      [
        withExternal('10.0.0.2', ok('203.0.113.9')),
        "possible: the router's external address 10.0.0.2 isn't the one the internet sees, 203.0.113.9, " +
          "so something translates again above the router; and it's private, which fits a second router, " +
          "like a provider's modem, as well as a carrier using private addresses",
      ],
      [
        withExternal('198.51.100.1', ok('203.0.113.9')),
        "likely: the router's external address 198.51.100.1 isn't the one the internet sees, 203.0.113.9, " +
          'so something translates again above the router',
      ],
      [
        withExternal('203.0.113.7', failed(NO_ANSWER)),
        "unknown: the reflector saw no IPv4 address to set the router's 203.0.113.7 against",
      ],
      [
        change(change(homeResults(), 'natpmp', failed(NO_ANSWER)), 'upnp-external', failed(NO_ANSWER)),
        'unknown: the router reported no external address',
      ],
    ]
    for (const [results, words] of cases) expect(carrierNatRow(recordOf(results))).toBe(words)
  })

  test('the UPnP external address stands in for NAT-PMP', () => {
    const results = change(homeResults(), 'natpmp', failed('x'))
    change(results, 'upnp-external', ok('100.70.1.2'))
    expect(carrierNatRow(recordOf(results))).toMatch(/^likely: the router's external address 100\.70\.1\.2 /)
  })

  test('a shared address on the default route makes it likely, and a dependent mapping adds its reason', () => {
    const adapters = structuredClone(INTERFACES)
    adapters[0].addresses[0].address = '100.72.1.5'
    const results = change(homeResults(), 'interfaces', ok(adapters))
    change(results, 'route', ok('100.72.1.5'), 4)
    change(results, 'stun', ok({ ...stunEntry({ address: '203.0.113.7', port: 40001 }), local: 51000 }), 4, 1)
    expect(carrierNatRow(recordOf(results))).toBe(
      "likely: the router's external address 203.0.113.7 is the one the internet sees; " +
        'an address on the default route is in the shared address space; ' +
        "the IPv4 mapping is endpoint-dependent, which fits a carrier's translator, though some home routers do the same",
    )
  })
})

describe('firewall rows', () => {
  test('profiles and rules as read', () => {
    const record = recordOf(homeResults())
    expect(firewallRow(record)).toBe(
      "Private on, the current network's profile; Domain on; Public off, blocking all incoming, incoming allowed by default",
    )
    expect(firewallRulesRow(record)).toBe(
      'quillmar allow in TCP on Domain and Private and Public, quillmar-engine no rules',
    )
  })

  test('a disabled rule, a failed rules read and no current profile', () => {
    const results = homeResults()
    const profiles = (results[12].value as { current: boolean }[]).map((p) => ({ ...p, current: false }))
    change(results, 'firewall-profiles', ok(profiles))
    const rule = (results[13].value as object[])[0]
    change(
      results,
      'firewall-rules',
      ok([rule, { ...rule, enabled: false, protocol: 'UDP', profiles: ['Public'] }]),
    )
    change(results, 'firewall-rules', failed('Access is denied. (0x80070005)'), undefined, 1)
    const record = recordOf(results)
    expect(firewallRow(record).startsWith('no current profile; Domain on; ')).toBe(true)
    expect(firewallRulesRow(record)).toBe(
      'quillmar allow in TCP on Domain and Private and Public, allow in UDP on Public, off, ' +
        'quillmar-engine unknown, Access is denied. (0x80070005)',
    )
  })

  test('profiles that could not be read leave both rows unknown', () => {
    const record = recordOf(change(homeResults(), 'firewall-profiles', failed('no Windows Firewall here')))
    expect([firewallRow(record), firewallRulesRow(record)]).toEqual(['unknown', 'unknown'])
  })
})
