// The connection check in the real program, in a lab network (run.sh): a home router that answers
// everything, one behind a carrier's translator, and one that answers nothing. Each is read row by row in the
// view's table and probe by probe in the report the check appended to the log.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'

import { launch } from '../e2e/harness.mjs'
import { check, network, openConnectionView, probeLines, SCENARIOS, startRouter } from './lab.mjs'

const NO_ANSWER = 'no answer in 4 seconds'

// The local port a STUN probe of the family left from, as the report names it: the IPv4 probe comes first.
function stunPort(report, family) {
  const asked = [...probeLines(report).keys()].filter((a) => a.startsWith('STUN stun.quillmar.example:3478 '))
  return Number(asked[family === 4 ? 0 : 1].split(' ').at(-1))
}

// The UPnP gateway's address with its HTTP port, as the report's description fetch names it, if it was found.
function upnpGateway(report) {
  const asked = [...probeLines(report).keys()].find((a) => a.startsWith('GET http://')) ?? ''
  return asked.slice('GET http://'.length, asked.lastIndexOf('/'))
}

const upnpRow = (gateway, external) =>
  `WANIPConnection:1 at ${gateway} (Fake InternetGatewayDevice:1), external address ${external}, 3 mappings, ` +
  'IPv6 firewall on, pinholes not allowed'

// The home router's twenty check rows, in the table's order, with the given rows changed in their places.
function homeRows(report, changed = {}) {
  const port4 = stunPort(report, 4)
  const port6 = stunPort(report, 6)
  return {
    'Local IPv4 address': '192.168.1.20 on eth0, private, from DHCP',
    'Public IPv4 address': '203.0.113.7',
    'Public IPv4 over UDP': `203.0.113.7:${port4}`,
    'IPv4 mapping': 'endpoint-independent, port kept',
    'IPv4 gateway': '192.168.1.1 on eth0',
    'Local IPv6 address': '2001:db8:1::20 on eth0, documentation, set by hand',
    'Public IPv6 address': "2001:db8:1::20, this machine's own, documentation, set by hand",
    'Public IPv6 over UDP': `[2001:db8:1::20]:${port6}`,
    'IPv6 mapping': 'endpoint-independent, port kept',
    'IPv6 gateway': '2001:db8:1::1 on eth0',
    Interfaces: '2, 2 with addresses',
    // The lab's /etc/hosts answers the DNS64 discovery name as a NAT64 resolver would.
    DNS64: 'yes, NAT64 prefix 64:ff9b::/96',
    'Shared address space': 'none',
    // This system has no Windows Firewall.
    Firewall: 'unknown',
    'Firewall rules': 'unknown',
    'NAT-PMP': 'external address 203.0.113.7, epoch 2 hours',
    PCP: '0 SUCCESS, the router speaks PCP; epoch 2 hours',
    UPnP: upnpRow(upnpGateway(report), '203.0.113.7'),
    'Router speaks': 'UPnP IGD version 1; PCP and NAT-PMP',
    'Carrier-grade NAT':
      "unlikely: the router's external address 203.0.113.7 is the one the internet sees; address-plus-port " +
      'sharing, where the carrier gives the router a public address and a slice of its ports, would pass ' +
      'every check here',
    ...changed,
  }
}

const expectRows = (rows, want) => assert.deepEqual(rows.slice(0, 20), Object.entries(want))

function expectProbes(report, want) {
  const lines = probeLines(report)
  for (const [asked, words] of Object.entries(want)) assert.equal(lines.get(asked)?.words, words, asked)
}

describe('the connection check in a lab network', () => {
  let app
  let stopRouter
  before(async () => {
    app = await launch()
    await openConnectionView(app)
  })
  after(async () => {
    await stopRouter?.()
    await app?.close()
  })

  async function scenario(name) {
    await stopRouter?.()
    network(SCENARIOS[name])
    stopRouter = await startRouter(SCENARIOS[name])
  }

  test('a home router that answers everything', async () => {
    await scenario('home')
    const { rows, report } = await check(app)
    const port4 = stunPort(report, 4)
    const port6 = stunPort(report, 6)
    const gateway = upnpGateway(report)
    expectRows(rows, homeRows(report))
    assert.match(report, /^\S.*, quillmar 0\.1\.0 on Linux\n/)
    expectProbes(report, {
      'route to 192.0.2.1': '192.168.1.20',
      'GET https://ip4.quillmar.example/': '203.0.113.7',
      'route to 2001:db8::1': '2001:db8:1::20',
      'GET https://ip6.quillmar.example/': '2001:db8:1::20',
      'list interfaces': '2 interfaces, 5 addresses',
      'resolve ipv4only.arpa':
        '64:ff9b::c000:aa, 64:ff9b::c000:ab, 192.0.0.170, 192.0.0.171; IPv6 made up by DNS64',
      'resolve ip4.quillmar.example': '198.51.100.30; IPv4 only, which keeps its fetch on IPv4',
      'resolve ip6.quillmar.example': '2001:db8:ff::30; IPv6 only, which keeps its fetch on IPv6',
      'NAT-PMP to 192.168.1.1:5351':
        "external address 203.0.113.7, epoch 7200 seconds, 2 hours since the router's mapping table started",
      [`STUN stun.quillmar.example:3478 from port ${port4}`]: `203.0.113.7:${port4}, 32 bytes`,
      [`STUN stun.cloudflare.com:3478 from port ${port4}`]: `203.0.113.7:${port4}, 32 bytes`,
      [`STUN stun.quillmar.example:3478 from port ${port6}`]: `[2001:db8:1::20]:${port6}, 44 bytes`,
      'UPnP search to 239.255.255.250:1900':
        `urn:schemas-upnp-org:service:WANIPConnection:1 at ${gateway}, description at /root.xml, control at ` +
        '/ctl/ip, 3 actions; IPv6 firewall control at /ctl/fw',
      [`GET http://${gateway}/root.xml`]:
        'Fake InternetGatewayDevice:1; friendly name "Fake InternetGatewayDevice:1", model "", number "", ' +
        'description ""',
      [`UPnP GetExternalIPAddress at ${gateway}`]: '203.0.113.7',
      [`UPnP GetGenericPortMappingEntry at ${gateway}`]: '3 mappings; the router said the list has ended',
      [`UPnP GetFirewallStatus at ${gateway}`]: 'IPv6 firewall on, inbound pinholes not allowed',
    })
    assert.ok(
      report.includes('  actions: DeletePortMapping, GetExternalIPAddress, GetGenericPortMappingEntry\n'),
    )
    assert.ok(
      report.includes(
        '  UDP 10001 to 192.168.1.3:20001 from 198.51.100.9 only, enabled, 1 hour left, "entry 1"\n',
      ),
    )
    // Each STUN server reached says where the answer went and what the system would send from.
    assert.ok(
      report.includes(
        `  to 198.51.100.20:3478 from port ${port4}; the system says it would send there from 192.168.1.20\n`,
      ),
    )
    // Every probe's time stands in one column.
    const columns = new Set(
      report
        .split('\n')
        .filter((l) => / ms {2}/.test(l) && /^\S/.test(l))
        .map((l) => l.indexOf(' ms  ')),
    )
    assert.equal(columns.size, 1)
  })

  test('a router behind a carrier-grade NAT', async () => {
    await scenario('carrier')
    const { rows, report } = await check(app)
    const port4 = stunPort(report, 4)
    expectRows(
      rows,
      homeRows(report, {
        'Public IPv4 address': '203.0.113.99',
        'Public IPv4 over UDP': '203.0.113.99:40001',
        'IPv4 mapping': 'endpoint-dependent',
        'NAT-PMP': 'external address 100.64.12.34, epoch 2 hours',
        UPnP: upnpRow(upnpGateway(report), '100.64.12.34'),
        'Carrier-grade NAT':
          "likely: the router's external address 100.64.12.34 isn't the one the internet sees, 203.0.113.99, so " +
          "something translates again above the router; and it's in the shared address space, 100.64.0.0/10, " +
          'which carriers use behind their translators; the IPv4 mapping is endpoint-dependent, which fits a ' +
          "carrier's translator, though some home routers do the same",
      }),
    )
    expectProbes(report, {
      [`STUN stun.quillmar.example:3478 from port ${port4}`]: '203.0.113.99:40001, 32 bytes',
      [`STUN stun.cloudflare.com:3478 from port ${port4}`]: '203.0.113.99:40002, 32 bytes',
    })
  })

  test('an IPv6 reflector answering nine groups: the check still reports, and finds that address nowhere', async () => {
    await scenario('nineGroups')
    const { rows, report } = await check(app)
    expectRows(
      rows,
      homeRows(report, {
        'Public IPv6 address': '1:2:3:4:5:6:7:8:9::1',
        'Public IPv6 over UDP': `[2001:db8:1::20]:${stunPort(report, 6)}, but HTTPS came from 1:2:3:4:5:6:7:8:9::1`,
      }),
    )
    expectProbes(report, { 'GET https://ip6.quillmar.example/': '1:2:3:4:5:6:7:8:9::1' })
  })

  test('a device description of ten levels of ten entities is not read, and the check ends in time', async () => {
    await scenario('entityChain')
    const start = Date.now()
    const { rows, report } = await check(app)
    const took = Date.now() - start
    const gateway = upnpGateway(report)
    expectRows(
      rows,
      homeRows(report, {
        UPnP:
          `WANIPConnection:1 at ${gateway}, external address 203.0.113.7, 3 mappings, ` +
          'IPv6 firewall on, pinholes not allowed',
      }),
    )
    // The outcome quotes the description's first 60 characters, its line break among them.
    const description = probeLines(report).get(`GET http://${gateway}/root.xml`)?.words
    assert.equal(description, 'not a device description: <?xml version="1.0"?>')
    assert.ok(report.includes(`${description}\n<!DOCTYPE root [<!ENTITY e0 "lol"><!EN\n`))
    assert.ok(took < 3 * 4250 + 1000, `the check took ${took} ms`)
  })

  test('a silent router: every router row has no answer, and the check still ends in time', async () => {
    await scenario('silent')
    const start = Date.now()
    const { rows, report } = await check(app)
    const took = Date.now() - start
    expectRows(rows, {
      ...homeRows(report),
      'Local IPv4 address': '100.72.1.5 on eth0, shared address space, from DHCP',
      'Public IPv4 address': 'no answer',
      'Public IPv4 over UDP': 'no answer',
      'IPv4 mapping': 'unknown',
      'IPv4 gateway': '100.72.1.1 on eth0',
      'Public IPv6 address': 'no answer',
      'Public IPv6 over UDP': 'no answer',
      'IPv6 mapping': 'unknown',
      'Shared address space': '100.72.1.5 on eth0, so carrier-grade NAT is likely',
      'NAT-PMP': 'no answer',
      PCP: 'no answer',
      UPnP: 'no answer',
      'Router speaks': 'no UPnP, no answer to the search; no answer on port 5351',
      'Carrier-grade NAT':
        'likely: the router reported no external address; an address on the default route is in the shared ' +
        'address space',
    })
    const lines = probeLines(report)
    for (const asked of [
      'GET https://ip4.quillmar.example/',
      'NAT-PMP to 100.72.1.1:5351',
      'PCP ANNOUNCE to 100.72.1.1:5351',
      'UPnP search to 239.255.255.250:1900',
    ])
      assert.equal(lines.get(asked)?.words, NO_ANSWER, asked)
    assert.equal(lines.get('UPnP GetExternalIPAddress')?.words, 'no gateway found by the search')
    // Three waves, each cut off by its probes' timers.
    assert.ok(took < 3 * 4250 + 1000, `the check took ${took} ms`)
  })
})
