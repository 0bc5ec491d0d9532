// @vitest-environment node
import { beforeAll, describe, expect, test } from 'vitest'
import { change, failed, homeResults, INTERFACES, ok, recordOf, stunEntry } from '../testing/checkRecord'
import { NO_ANSWER } from './record'
import { groupHex, logAppend, reportText, type Log, type LogKind } from './report'

beforeAll(() => {
  process.env.TZ = 'UTC'
})

describe('the log', () => {
  test('a report stands apart by an empty line, session lines follow line by line', () => {
    const log: Log = { text: '', kind: '' }
    const steps: [string, LogKind, string][] = [
      ['a', 'session', 'a'],
      ['b', 'session', 'a\nb'],
      ['R', 'run', 'a\nb\n\nR'],
      ['c', 'session', 'a\nb\n\nR\n\nc'],
      ['S', 'run', 'a\nb\n\nR\n\nc\n\nS'],
      ['T', 'run', 'a\nb\n\nR\n\nc\n\nS\n\nT'],
    ]
    for (const [text, kind, want] of steps) {
      logAppend(log, text, kind)
      expect(log.text).toBe(want)
    }
    const first: Log = { text: '', kind: '' }
    logAppend(first, 'R', 'run')
    expect(first.text).toBe('R')
  })

  test('groupHex', () => {
    expect(groupHex('0101001c2112a44201')).toBe('0101001c 2112a442 01')
    expect(groupHex('')).toBe('')
  })
})

describe('the report', () => {
  test('of a home network whose router answers everything', () => {
    expect(reportText(recordOf(homeResults()))).toBe(
      [
        '2030oct22 Tue 6:30p 05.123s, quillmar 0.1.0 on Linux',
        'route to 192.0.2.1                                       1 ms  192.168.1.20',
        'GET https://ip4.quillmar.example/                       80 ms  203.0.113.7',
        'STUN stun.quillmar.example:3478 from port 51000         12 ms  203.0.113.7:51000, 48 bytes',
        '  to 198.51.100.4:3478 from port 51000; the system says it would send there from 192.168.1.20',
        '  answer from 198.51.100.4:3478, binding success: 0101001c 2112a442 01020304 05060708 090a0b0c 00200008 0001e62a ea12d545 80220009 66616b65 20737475 6e000000',
        '    0x0020 XOR-MAPPED-ADDRESS  0001e62a ea12d545  the address and port the server saw, masked',
        "    0x8022 SOFTWARE  fake stun  the server's software",
        'STUN stun.cloudflare.com:3478 from port 51000           30 ms  203.0.113.7:51000, 48 bytes',
        '  to 198.51.100.4:3478 from port 51000; the system says it would send there from 192.168.1.20',
        '  answer from 198.51.100.4:3478, binding success: 0101001c 2112a442 01020304 05060708 090a0b0c 00200008 0001e62a ea12d545 80220009 66616b65 20737475 6e000000',
        '    0x0020 XOR-MAPPED-ADDRESS  0001e62a ea12d545  the address and port the server saw, masked',
        "    0x8022 SOFTWARE  fake stun  the server's software",
        'route to 2001:db8::1                                     1 ms  2001:db8:0:1::20',
        'GET https://ip6.quillmar.example/                       90 ms  2001:db8:0:1::20',
        'STUN stun.quillmar.example:3478 from port 51500         12 ms  [2001:db8:0:1::20]:51500, 48 bytes',
        '  to [2001:db8::4]:3478 from port 51500; the system says it would send there from 2001:db8:0:1::20',
        'STUN stun.cloudflare.com:3478 from port 51500           12 ms  [2001:db8:0:1::20]:51500, 48 bytes',
        '  to [2001:db8::4]:3478 from port 51500; the system says it would send there from 2001:db8:0:1::20',
        'list interfaces                                          2 ms  2 interfaces, 3 addresses',
        'resolve ipv4only.arpa                                    5 ms  192.0.0.170, 192.0.0.171; IPv4 only, so no DNS64 here',
        'resolve ip4.quillmar.example                             5 ms  198.51.100.7; IPv4 only, which keeps its fetch on IPv4',
        'resolve ip6.quillmar.example                             5 ms  2001:db8::7; IPv6 only, which keeps its fetch on IPv6',
        'Windows firewall profiles                                3 ms  Domain on; Private on, current; Public off',
        'Windows firewall rules for quillmar                      3 ms  1 rules',
        'Windows firewall rules for quillmar-engine               3 ms  0 rules',
        "NAT-PMP to 192.168.1.1:5351                              4 ms  external address 203.0.113.7, epoch 7200 seconds, 2 hours since the router's mapping table started",
        'PCP ANNOUNCE to 192.168.1.1:5351                       504 ms  PCP answered, result 0 SUCCESS, the router speaks PCP, epoch 7200 seconds, 24 bytes: 02800000 00000000 0000, sent 2 times',
        'UPnP search to 239.255.255.250:1900                     40 ms  urn:schemas-upnp-org:service:WANIPConnection:1 at 192.168.1.1:49000, description at /rootDesc.xml, control at /ctl/IPConn, 3 actions; IPv6 firewall control at /ctl/IP6FCtl',
        '  actions: AddPortMapping, DeletePortMapping, GetExternalIPAddress',
        'GET http://192.168.1.1:49000/rootDesc.xml                6 ms  Acme R1 2; friendly name "Home Router", model "R1", number "2", description "A router", settings page http://192.168.1.1/',
        'UPnP GetExternalIPAddress at 192.168.1.1:49000           6 ms  203.0.113.7',
        'UPnP GetGenericPortMappingEntry at 192.168.1.1:49000    12 ms  2 mappings; the router said the list has ended',
        '  TCP 6881 to 192.168.1.30:6881, enabled, stays, "peer"',
        '  UDP 5000 to 192.168.1.31:5000 from 198.51.100.2 only, disabled, 1 hour left',
        'UPnP GetFirewallStatus at 192.168.1.1:49000              6 ms  IPv6 firewall on, inbound pinholes not allowed',
        '',
        "Firewall Private on, the current network's profile; Domain on; Public off, blocking all incoming, incoming allowed by default",
        '  allow in  TCP any ports   Domain and Private and Public "quillmar"; this copy of quillmar',
        "  no rules  /opt/quillmar/quillmar-engine/quillmar-engine; this copy's engine",
        '',
        'eth0 (Onboard Ethernet): ethernet, up; the default route for IPv4 and IPv6; gateway 192.168.1.1 and fe80::1',
        '  192.168.1.20/24      private, from DHCP, preferred 30 minutes, valid 1 day, the source toward the internet',
        '  2001:db8:0:1::20/64  documentation, temporary, the source toward the internet, the reflector saw this one',
        'lo: loopback, up; loopback, this machine only',
        '  127.0.0.1/8          loopback, this machine only, set by hand',
      ].join('\n'),
    )
  })

  test('STUN attributes: padding, a value cut short, an error code and unknown types', () => {
    const answer =
      '011100002112a4420000000000000000000000008023000501020304050000000009001000000401556e617574686f72697a6564' +
      '7777000080280008aabb'
    const binding = {
      ...stunEntry({ from: '198.51.100.4:3478', answer, error: 'the server refused, 401' }),
      local: 51000,
    }
    const results = change(homeResults(), 'stun', { ...failed('the server refused, 401'), binding }, 4)
    const lines = reportText(recordOf(results)).split('\n')
    const at = lines.findIndex((l) =>
      l.startsWith('  answer from 198.51.100.4:3478, binding error: 01110000'),
    )
    expect(lines[at - 1]).toMatch(
      /^STUN stun\.quillmar\.example:3478 from port 51000 +12 ms {2}the server refused, 401$/,
    )
    expect(lines.slice(at + 1, at + 5)).toEqual([
      '    0x8023 ALTERNATE-SERVER  01020304 05  another server to ask instead',
      '    0x0009 ERROR-CODE  401 Unauthorized  why the server refused',
      '    0x7777 unknown    not one this panel knows',
      '    0x8028 FINGERPRINT  aabb  a checksum over the message',
    ])
    expect(lines[at + 5]).toMatch(/^STUN stun\.cloudflare\.com/)
  })

  test('a STUN server that could not be reached shows no destination and no answer', () => {
    const binding = { ...stunEntry({ error: 'Name or service not known (os error -2)' }), local: 51000 }
    const results = change(homeResults(), 'stun', { ...failed(binding.error), binding }, 4)
    const lines = reportText(recordOf(results)).split('\n')
    const at = lines.findIndex((l) => l.startsWith('STUN stun.quillmar.example:3478 from port 51000'))
    expect(lines[at + 1]).toMatch(/^STUN stun\.cloudflare\.com/)
  })

  test('a time of any width lines up its " ms" column, and the longest asked text is followed by two blanks', () => {
    const results = change(homeResults(), 'upnp', failed(NO_ANSWER))
    results[17].milliseconds = 4250
    results[0].milliseconds = 12345678
    const lines = reportText(recordOf(results)).split('\n')
    expect(lines[1]).toBe(`route to 192.0.2.1${' '.repeat(34)}  12345678 ms  192.168.1.20`)
    expect(lines).toContain(`UPnP search to 239.255.255.250:1900${' '.repeat(17)}  4250 ms  ${NO_ANSWER}`)
    expect(lines.some((l) => l.startsWith('  actions:'))).toBe(false)
    expect(lines).toContain(
      `UPnP GetGenericPortMappingEntry at 192.168.1.1:49000    12 ms  2 mappings; the router said the list has ended`,
    )
  })

  test('without firewall profiles or interfaces those sections are left out', () => {
    const results = change(homeResults(), 'firewall-profiles', failed('no Windows Firewall here'))
    change(results, 'interfaces', failed('boom'))
    const text = reportText(recordOf(results))
    expect(text.endsWith('IPv6 firewall on, inbound pinholes not allowed')).toBe(true)
  })

  test('interface heads: glosses for names without a description, and no addresses', () => {
    const names = ['docker0', 'br-3f2a', 'veth12ab', 'wg0', 'tailscale0', 'lo0', 'utun3', 'dockerx', 'eth1']
    const adapters = names.map((name) => ({ ...INTERFACES[1], name, flags: [], addresses: [] }))
    const text = reportText(recordOf(change(homeResults(), 'interfaces', ok(adapters))))
    expect(text.split('\n').slice(-names.length)).toEqual([
      'docker0: a Docker bridge; no addresses',
      'br-3f2a: a Docker bridge; no addresses',
      "veth12ab: one end of a container's link; no addresses",
      'wg0: WireGuard; no addresses',
      'tailscale0: Tailscale; no addresses',
      'lo0: loopback, this machine only; no addresses',
      "utun3: a tunnel, for a VPN or one of macOS's own services; no addresses",
      'dockerx: no addresses',
      'eth1: no addresses',
    ])
  })

  test('firewall rule columns and the words for a failed rules read', () => {
    const results = homeResults()
    const rule = (results[13].value as object[])[0]
    change(
      results,
      'firewall-rules',
      ok([{ ...rule, ports: '', direction: 'out', action: 'block', enabled: false }]),
    )
    change(results, 'firewall-rules', failed('Access is denied. (0x80070005)'), undefined, 1)
    const lines = reportText(recordOf(results)).split('\n')
    const at = lines.findIndex((l) => l.startsWith('Firewall '))
    expect(lines.slice(at + 1, at + 3)).toEqual([
      '  block out TCP no ports    Domain and Private and Public "quillmar", off; this copy of quillmar',
      "  unknown   /opt/quillmar/quillmar-engine/quillmar-engine; this copy's engine, Access is denied. (0x80070005)",
    ])
  })
})
