// The connection check's report: reportText of a full record, in milliseconds per report.
// Run from the repository: node bench/report_bench.mjs
import { withPageModules } from './page_modules.mjs'

await withPageModules(async (load) => {
  const { reportText } = await load('/src/connection/report.ts')
  const { homeResults, recordOf, INTERFACES, change, ok } = await load('/src/testing/checkRecord.ts')

  // The home network's record, and one as large as a check makes it: the router's whole mapping table (the walk
  // stops at 1000), a machine with sixteen adapters of six addresses each, and fifty rules per program.
  const home = recordOf(homeResults())
  const results = homeResults()
  const mapping = results[20].value.mappings[1]
  change(
    results,
    'upnp-mappings',
    ok({
      mappings: Array.from({ length: 1000 }, (_, n) => ({
        ...mapping,
        external: 1000 + n,
        description: `mapping ${n}`,
      })),
      ended: 'stopped at 1000, in case the router never ends its list',
    }),
  )
  const adapters = Array.from({ length: 16 }, (_, n) => ({
    ...INTERFACES[0],
    name: n ? `eth${n}` : 'eth0',
    addresses: Array.from({ length: 6 }, (_, k) => ({
      ...INTERFACES[0].addresses[k % 2],
      address: k % 2 ? `2001:db8:${n}:1::${k + 20}` : n ? `10.${n}.${k}.20` : '192.168.1.20',
    })),
  }))
  change(results, 'interfaces', ok(adapters))
  const rule = results[13].value[0]
  const rules = Array.from({ length: 50 }, (_, n) => ({ ...rule, name: `rule ${n}`, ports: `${6800 + n}` }))
  change(results, 'firewall-rules', ok(rules))
  change(results, 'firewall-rules', ok(rules), undefined, 1)
  const full = recordOf(results)

  const say = (n) => n.toFixed(3)
  for (const [name, record] of [
    ['home network', home],
    ['full record', full],
  ]) {
    const text = reportText(record)
    const perReport = (count) => {
      const start = process.hrtime.bigint()
      for (let i = 0; i < count; i++) reportText(record)
      return Number(process.hrtime.bigint() - start) / 1e6 / count
    }
    perReport(50)
    const times = Array.from({ length: 9 }, () => perReport(100)).sort((a, b) => a - b)
    console.log(
      `reportText, ${name} (${text.split('\n').length} lines, ${text.length} characters): ` +
        `median ${say(times[4])} ms (min ${say(times[0])}, max ${say(times[8])}, 9 runs of 100)`,
    )
  }
})
