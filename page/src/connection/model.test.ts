// @vitest-environment node
import { describe, expect, test } from 'vitest'
import { change, failed, homeResults, INTERFACES, ok, recordOf, stunEntry } from '../testing/checkRecord'
import {
  addressClass,
  addressGroups,
  compressGroups,
  dns64Row,
  gatewayRow,
  interfacesRow,
  localRow,
  machineModel,
  mappingKind,
  nat64Prefix,
  publicRow,
  sameAddress,
  samePublic,
  sayDuration,
  sharedRow,
  udpRow,
} from './model'
import { NO_ANSWER, type Outcome } from './record'

describe('address judgement', () => {
  test('addressClass takes the first range that holds', () => {
    const cases: [string, string][] = [
      ['127.255.0.1', 'loopback, this machine only'],
      ['10.1.2.3', 'private'],
      ['172.15.0.1', 'public'],
      ['172.16.0.1', 'private'],
      ['172.31.255.1', 'private'],
      ['172.32.0.1', 'public'],
      ['192.168.1.20', 'private'],
      ['100.63.0.1', 'public'],
      ['100.64.0.1', 'shared address space'],
      ['100.127.9.9', 'shared address space'],
      ['100.128.0.1', 'public'],
      ['169.254.3.4', 'link-local, made up when no DHCP server answered'],
      ['192.0.0.170', 'set aside for protocols, like DS-Lite'],
      ['192.0.2.1', 'documentation'],
      ['198.51.100.9', 'documentation'],
      ['203.0.113.7', 'documentation'],
      ['224.0.0.1', 'multicast'],
      ['239.255.255.250', 'multicast'],
      ['240.0.0.1', 'reserved'],
      ['0.1.2.3', 'reserved'],
      ['8.8.4.4', 'public'],
      ['::1', 'loopback, this machine only'],
      ['0:0:0:0:0:0:0:1', 'loopback, this machine only'],
      ['fe80::1', 'link-local, this link only'],
      ['febf::1', 'link-local, this link only'],
      ['fec0::1', 'reserved'],
      ['fd12:3456::1', 'unique local, private to this network'],
      ['64:ff9b::c000:aa', "NAT64's well-known prefix"],
      ['2001:0:4136::1', 'Teredo, a tunnel through IPv4'],
      ['2001:DB8::1', 'documentation'],
      ['2002:c000:201::1', '6to4, a tunnel through IPv4'],
      ['ff02::1', 'multicast'],
      ['2600:1f18::1', 'global'],
      ['3fff::1', 'global'],
      ['::ffff:192.0.2.1', 'reserved'],
      ['::', 'reserved'],
    ]
    for (const [address, words] of cases) expect(addressClass(address), address).toBe(words)
  })

  test('sameAddress sees one address in every way of writing it', () => {
    expect(sameAddress('2001:DB8:0:1:0:0:0:20', '2001:db8:0:1::20')).toBe(true)
    expect(sameAddress('::ffff:192.0.2.1', '::ffff:c000:201')).toBe(true)
    expect(sameAddress('2001:db8::0020', '2001:db8::20')).toBe(true)
    expect(sameAddress('2001:db8::20', '2001:db8::21')).toBe(false)
    expect(sameAddress('', '')).toBe(false)
    expect(sameAddress('192.0.2.1', '192.0.2.1')).toBe(true)
  })

  test('a text that writes no IPv6 address is the same as nothing and has no class of its own', () => {
    const texts = [
      '1:2:3:4:5:6:7:8:9::1',
      '1:2:3:4:5:6:7:8:9',
      '1:2:3:4:5:6:7',
      '1::2::3',
      ':::',
      '12345::1',
      'fe80::zz',
      '::1.2.3.256',
      '1.2.3.4::',
      `${'f:'.repeat(100000)}:`,
    ]
    for (const text of texts) {
      expect(addressGroups(text), text).toBeUndefined()
      expect(sameAddress(text, text), text).toBe(false)
      expect(samePublic(6, text, text), text).toBe(false)
      expect(addressClass(text), text).toBe('reserved')
      expect(nat64Prefix(text), text).toBe('unknown')
    }
    // The longest ways of writing an address still read.
    expect(addressGroups('1:2:3:4:5:6:7::')).toEqual([1, 2, 3, 4, 5, 6, 7, 0])
    expect(addressGroups('::ffff:255.255.255.255')).toEqual([0, 0, 0, 0, 0, 0xffff, 0xffff, 0xffff])
    expect(addressGroups('ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff')).toEqual(Array(8).fill(0xffff))
  })

  test('samePublic compares IPv6 by its /64 and IPv4 whole', () => {
    expect(samePublic(6, '2001:db8:0:1::20', '2001:db8:0:1:aaaa::9')).toBe(true)
    expect(samePublic(6, '2001:db8:0:1::20', '2001:db8:0:2::20')).toBe(false)
    expect(samePublic(4, '198.51.100.9', '198.51.100.10')).toBe(false)
  })

  test('sayDuration takes the largest whole unit, counted downward', () => {
    const cases: [number, string][] = [
      [0, '0 seconds'],
      [1, '1 second'],
      [59, '59 seconds'],
      [60, '1 minute'],
      [90, '1 minute'],
      [3599, '59 minutes'],
      [7200, '2 hours'],
      [86400, '1 day'],
      [200000, '2 days'],
      [Infinity, 'always'],
    ]
    for (const [seconds, words] of cases) expect(sayDuration(seconds), String(seconds)).toBe(words)
  })

  test('nat64Prefix finds the well-known address at each length, leaving out byte 8', () => {
    const cases: [string, string][] = [
      ['64:ff9b::c000:aa', '64:ff9b::/96'],
      ['64:ff9b::192.0.0.171', '64:ff9b::/96'],
      ['2001:db8:122:344:c0:0:aa00:0', '2001:db8:122:344::/64'],
      ['2001:db8:122:3c0:0:aa::', '2001:db8:122:300::/56'],
      ['2001:db8:c000:aa::', '2001:db8::/32'],
      ['2001:db8::1', 'unknown'],
    ]
    for (const [address, prefix] of cases) expect(nat64Prefix(address), address).toBe(prefix)
  })

  test('compressGroups shortens the first longest run of two or more zero groups', () => {
    const cases: [number[], string][] = [
      [[0x64, 0xff9b, 0, 0, 0, 0, 0, 0], '64:ff9b::'],
      [[1, 0, 0, 1, 0, 0, 0, 1], '1:0:0:1::1'],
      [[1, 0, 0, 1, 0, 0, 1, 1], '1::1:0:0:1:1'],
      [[1, 0, 1, 1, 1, 1, 1, 1], '1:0:1:1:1:1:1:1'],
      [[0, 0, 0, 0, 0, 0, 0, 0], '::'],
      [[0, 0, 0xabc, 1, 1, 1, 1, 1], '::abc:1:1:1:1:1'],
    ]
    for (const [groups, text] of cases) expect(compressGroups(groups)).toBe(text)
  })
})

describe('machine model', () => {
  test('annotates each address with its class, origin, lifetimes and what the check saw of it', () => {
    const [eth, lo] = machineModel(homeResults())
    expect(eth).toMatchObject({
      name: 'eth0',
      port: 'Onboard Ethernet',
      routes: [4, 6],
      flags: ['ethernet', 'up'],
    })
    expect(eth.addresses[0]).toEqual({
      address: '192.168.1.20',
      family: 4,
      prefix: 24,
      shared: false,
      kinds: ['private', 'from DHCP'],
      notes: ['private', 'from DHCP', 'preferred 30 minutes, valid 1 day', 'the source toward the internet'],
    })
    expect(eth.addresses[1].notes).toEqual([
      'documentation',
      'temporary',
      'the source toward the internet',
      'the reflector saw this one',
    ])
    // Lifetimes that are absent count as infinite, and an unknown flag is shown as it is.
    expect(lo.addresses[0].notes).toEqual(['loopback, this machine only', 'set by hand'])
    expect(lo.routes).toEqual([])
  })

  test('the route written another way still finds its interface', () => {
    const results = change(homeResults(), 'route', ok('2001:DB8:0:1:0:0:0:20'), 6)
    expect(machineModel(results)[0].routes).toEqual([4, 6])
  })

  test('a failed interface list leaves an empty model and unknown rows', () => {
    const record = recordOf(change(homeResults(), 'interfaces', failed('boom')))
    expect(record.machine).toEqual([])
    expect([4, 6].map((f) => gatewayRow(record, f as 4 | 6))).toEqual(['unknown', 'unknown'])
    expect(interfacesRow(record)).toBe('unknown')
    expect(sharedRow(record)).toBe('unknown')
    expect(localRow(record, 4)).toBe('192.168.1.20')
    const silent = recordOf(change(homeResults(), 'route', failed(NO_ANSWER), 6))
    expect(localRow(silent, 6)).toBe('no answer')
    expect(localRow(recordOf(change(homeResults(), 'route', failed('os error 101'), 4)), 4)).toBe('none')
  })
})

describe('address rows', () => {
  test('the rows of a home network', () => {
    const record = recordOf(homeResults())
    expect(localRow(record, 4)).toBe('192.168.1.20 on eth0 (Onboard Ethernet), private, from DHCP')
    expect(publicRow(record, 4)).toBe('203.0.113.7')
    expect(publicRow(record, 6)).toBe("2001:db8:0:1::20, this machine's own, documentation, temporary")
    expect(udpRow(record, 4)).toBe('203.0.113.7:51000')
    expect(udpRow(record, 6)).toBe('[2001:db8:0:1::20]:51500')
    expect(gatewayRow(record, 4)).toBe('192.168.1.1 on eth0 (Onboard Ethernet)')
    expect(gatewayRow(record, 6)).toBe('fe80::1 on eth0 (Onboard Ethernet)')
    expect(interfacesRow(record)).toBe('2, 2 with addresses')
    expect(dns64Row(record)).toBe('none')
    expect(sharedRow(record)).toBe('none')
  })

  test('UDP seen from elsewhere than HTTPS says so', () => {
    const results = homeResults()
    results[2] = { ...results[2], value: { ...(results[2].value as object), address: '198.51.100.9' } }
    expect(udpRow(recordOf(results), 4)).toBe('198.51.100.9:51000, but HTTPS came from 203.0.113.7')
  })

  test('the gateway row without a gateway of the family, or without the route', () => {
    const adapters = structuredClone(INTERFACES)
    adapters[0].gateways = ['192.168.1.1']
    const record = recordOf(change(homeResults(), 'interfaces', ok(adapters)))
    expect(gatewayRow(record, 6)).toBe('none named, the route goes through eth0 (Onboard Ethernet)')
    const unrouted = recordOf(change(homeResults(), 'route', failed('no route'), 4))
    expect(gatewayRow(unrouted, 4)).toBe('none')
  })

  test('mappingKind from the two STUN answers of a family', () => {
    const mapped = (port: number, address = '198.51.100.9') =>
      ok({ ...stunEntry({ address, port }), local: 40000 })
    const cases: [Outcome, Outcome, string][] = [
      [mapped(40000), mapped(40000), 'endpoint-independent, port kept'],
      [mapped(41000), mapped(41000), 'endpoint-independent'],
      [mapped(40000), mapped(40001), 'endpoint-dependent'],
      [mapped(40000), mapped(40000, '198.51.100.10'), 'endpoint-dependent'],
      [mapped(40000), failed(NO_ANSWER), 'unknown'],
    ]
    for (const [first, second, words] of cases) {
      const results = change(change(homeResults(), 'stun', first, 4, 0), 'stun', second, 4, 1)
      expect(mappingKind(recordOf(results), 4)).toBe(words)
    }
    const v6 = homeResults()
    const last = v6.filter((r) => r.kind === 'stun').at(-1)!
    last.value = { ...(last.value as object), address: '2001:db8:0:1:ffff::1' }
    expect(mappingKind(recordOf(v6), 6)).toBe('endpoint-independent, port kept')
  })

  test('DNS64 names each distinct prefix once', () => {
    const cases: [Outcome, string][] = [
      [ok(['64:ff9b::c000:aa', '64:ff9b::c000:ab', '192.0.0.170']), 'yes, NAT64 prefix 64:ff9b::/96'],
      [
        ok(['2001:db8:122:344:c0:0:aa00:0', '64:ff9b::c000:aa']),
        'yes, NAT64 prefix 2001:db8:122:344::/64 and 64:ff9b::/96',
      ],
      [ok(['192.0.0.170']), 'none'],
      [failed('Name or service not known (os error -2)'), 'unknown'],
    ]
    for (const [answer, words] of cases)
      expect(dns64Row(recordOf(change(homeResults(), 'resolve', answer)))).toBe(words)
  })

  test('a shared address on the default route, or only on a mesh VPN', () => {
    const carrier = structuredClone(INTERFACES)
    carrier[0].addresses[0].address = '100.72.1.5'
    const onRoute = recordOf(
      change(change(homeResults(), 'interfaces', ok(carrier)), 'route', ok('100.72.1.5'), 4),
    )
    expect(sharedRow(onRoute)).toBe('100.72.1.5 on eth0 (Onboard Ethernet), so carrier-grade NAT is likely')
    expect(onRoute.machine[0].addresses[0].notes.slice(0, 2)).toEqual([
      'shared address space',
      "a carrier's, so carrier-grade NAT is likely",
    ])

    const mesh = structuredClone(INTERFACES)
    mesh.push({
      ...mesh[1],
      name: 'tailscale0',
      addresses: [{ address: '100.72.1.5', prefix: 32, flags: [] }],
    })
    const offRoute = recordOf(change(homeResults(), 'interfaces', ok(mesh)))
    expect(sharedRow(offRoute)).toBe("none on the default route, only on tailscale0, a mesh VPN's")
    expect(offRoute.machine[2].addresses[0].notes).toEqual([
      'shared address space',
      "a mesh VPN's, like Tailscale's",
    ])
  })
})
