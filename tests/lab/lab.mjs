// The lab network's scenarios, its router, and the Connection view as a user meets it. Runs inside the
// machine's namespace that run.sh made: `ip` here changes the machine, `ip -n $LAB_ROUTER_NS` the router.
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'

const routerNs = process.env.LAB_ROUTER_NS

// The internet's hosts, at the addresses the lab's /etc/hosts gives their names.
const INTERNET = {
  stun: { 4: ['198.51.100.10', '198.51.100.20'], 6: ['2001:db8:ff::10', '2001:db8:ff::20'] },
  reflector: { 4: '198.51.100.30', 6: '2001:db8:ff::30' },
}

const LAN = {
  machine: { 4: '192.168.1.20', 6: '2001:db8:1::20' },
  router: { 4: '192.168.1.1', 6: '2001:db8:1::1' },
}

// A home router that answers every question, with no translation above it.
const HOME = {
  ...LAN,
  internet: true,
  public4: '203.0.113.7',
  gateway: { natpmp: '203.0.113.7', pcp: true, epoch: 7200, upnp: '203.0.113.7' },
}

// What the machine and the router are in each scenario. `public4` is the address the internet sees (and
// `reflected6` the one the IPv6 reflector answers, when not the machine's); `ports` are the ones each IPv4 STUN
// server sees, when something translates them (IPv6 is not translated).
export const SCENARIOS = {
  home: HOME,
  // A router behind a carrier's translator: its external address is in the shared address space, and the
  // translator maps each destination to a port of its own.
  carrier: {
    ...LAN,
    internet: true,
    public4: '203.0.113.99',
    ports: [40001, 40002],
    gateway: { natpmp: '100.64.12.34', pcp: true, epoch: 7200, upnp: '100.64.12.34' },
  },
  // The home router, but the IPv6 reflector answers nine groups, which pass for an address until read.
  nineGroups: { ...HOME, reflected6: '1:2:3:4:5:6:7:8:9::1' },
  // The home router, its device description naming itself by ten levels of ten entities, as any host on the
  // network could answer the search.
  entityChain: {
    ...HOME,
    gateway: {
      ...HOME.gateway,
      doctype:
        '<!DOCTYPE root [<!ENTITY e0 "lol">' +
        Array.from({ length: 9 }, (_, n) => `<!ENTITY e${n + 1} "${`&e${n};`.repeat(10)}">`).join('') +
        ']>',
      friendly: '&e9;',
    },
  },
  // A router that answers nothing and forwards nothing, on a carrier's shared addresses.
  silent: {
    machine: { 4: '100.72.1.5', 6: '2001:db8:1::20' },
    router: { 4: '100.72.1.1', 6: '2001:db8:1::1' },
    internet: false,
    gateway: { natpmp: null, pcp: false },
  },
}

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'inherit'] })

// Gives both sides the scenario's addresses and the machine its default routes through the router.
export function network(scenario) {
  const { machine, router } = scenario
  ip('addr', 'flush', 'dev', 'eth0', 'scope', 'global')
  // A finite lifetime, as a DHCP lease has; the address lists read it as leased.
  ip('addr', 'add', `${machine[4]}/24`, 'dev', 'eth0', 'valid_lft', '90000', 'preferred_lft', '90000')
  ip('addr', 'add', `${machine[6]}/64`, 'dev', 'eth0')
  ip('route', 'replace', 'default', 'via', router[4])
  ip('-6', 'route', 'replace', 'default', 'via', router[6])
  for (const link of ['lan', 'lo']) ip('-n', routerNs, 'addr', 'flush', 'dev', link, 'scope', 'global')
  ip('-n', routerNs, 'addr', 'add', `${router[4]}/24`, 'dev', 'lan')
  ip('-n', routerNs, 'addr', 'add', `${router[6]}/64`, 'dev', 'lan')
  // Without them packets for the internet end at the router, unanswered.
  if (scenario.internet)
    for (const family of [4, 6])
      for (const address of [...INTERNET.stun[family], INTERNET.reflector[family]])
        ip('-n', routerNs, 'addr', 'add', `${address}/${family === 4 ? 32 : 128}`, 'dev', 'lo')
}

// The fakes of the scenario, as lab_router serves them.
function routerScenario(scenario) {
  const served = {
    authority: process.env.LAB_AUTHORITY,
    gateway: { address: scenario.router[4], ...scenario.gateway },
  }
  if (scenario.internet) {
    served.stun = [
      ...INTERNET.stun[4].map((address, at) => ({
        address,
        mapped: scenario.public4,
        ...(scenario.ports && { port: scenario.ports[at] }),
      })),
      ...INTERNET.stun[6].map((address) => ({ address, mapped: scenario.machine[6] })),
    ]
    served.reflectors = [
      { address: INTERNET.reflector[4], answer: `${scenario.public4}\n` },
      { address: INTERNET.reflector[6], answer: `${scenario.reflected6 ?? scenario.machine[6]}\n` },
    ]
  }
  return served
}

// Starts the router's fakes; answers a stop function that ends them.
export async function startRouter(scenario) {
  const folder = mkdtempSync(join(tmpdir(), 'lab-'))
  const file = join(folder, 'scenario.json')
  writeFileSync(file, JSON.stringify(routerScenario(scenario)))
  const child = spawn('ip', ['netns', 'exec', routerNs, process.env.LAB_ROUTER, 'serve', file], {
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const ended = new Promise((resolve) => child.once('exit', resolve))
  const lines = createInterface({ input: child.stdout })
  const ready = await Promise.race([
    new Promise((resolve) => lines.once('line', (line) => resolve(line === 'ready'))),
    ended.then(() => false),
  ])
  if (!ready) throw new Error('the lab router did not start')
  return async () => {
    child.stdin.end()
    await ended
    rmSync(folder, { recursive: true, force: true })
  }
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

// Presses a button of the view the way a user does, through the WebDriver's own pointer.
export async function press(app, label) {
  const found = await app.command('POST', '/element', {
    using: 'xpath',
    value: `//button[normalize-space()="${label}"]`,
  })
  await app.command('POST', `/element/${found[ELEMENT]}/click`, {})
}

export const enabled = (app, label) =>
  app.execute(
    `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0] && !b.disabled)`,
    label,
  )

// The table as the view shows it: label and value pairs, in order.
export const tableRows = (app) =>
  app.execute(
    `return [...document.querySelectorAll('dl dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent])`,
  )

export const logText = (app) => app.execute(`return document.querySelector('textarea').value`)

// Waits for the page to show the window, as a user would, then goes to the Connection view.
export async function openConnectionView(app) {
  await app.waitFor(() => app.invoke('plugin:window|is_visible', { label: 'main' }), 'the window')
  await app.execute(`location.hash = '#/connection'`)
  await app.waitFor(() => app.execute(`return !!document.querySelector('textarea')`), 'the Connection view')
}

// Presses Check and waits for its report; answers the table and the report that the check appended.
export async function check(app) {
  const before = (await logText(app)).length
  await press(app, 'Check')
  const log = await app.waitFor(
    async () => {
      const text = await logText(app)
      return text.length > before && (await enabled(app, 'Check')) ? text : null
    },
    'the report',
    20000,
  )
  return { rows: await tableRows(app), report: log.slice(before).replace(/^\n+/, '') }
}

// The report's probe lines, by their asked text: { ms, words }.
export function probeLines(report) {
  const lines = new Map()
  for (const line of report.split('\n')) {
    const found = /^(\S.*?) +(\d+) ms {2}(.*)$/.exec(line)
    if (found) lines.set(found[1], { ms: Number(found[2]), words: found[3] })
  }
  return lines
}
