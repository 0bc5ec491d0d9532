// The Connection view's table and the text it sticks: the check's rows, the session's rows, then the log.
import {
  dns64Row,
  gatewayRow,
  interfacesRow,
  localRow,
  mappingKind,
  publicRow,
  sharedRow,
  udpRow,
} from './model'
import type { CheckRecord, Family } from './record'
import {
  carrierNatRow,
  firewallRow,
  firewallRulesRow,
  natpmpRow,
  pcpRow,
  routerSpeaksRow,
  upnpRow,
} from './verdicts'

type Row = [string, (record: CheckRecord) => string]

const familyRows = (f: Family): Row[] => [
  [`Local IPv${f} address`, (r) => localRow(r, f)],
  [`Public IPv${f} address`, (r) => publicRow(r, f)],
  [`Public IPv${f} over UDP`, (r) => udpRow(r, f)],
  [`IPv${f} mapping`, (r) => mappingKind(r, f)],
  [`IPv${f} gateway`, (r) => gatewayRow(r, f)],
]

const CHECK_ROWS: Row[] = [
  ...familyRows(4),
  ...familyRows(6),
  ['Interfaces', interfacesRow],
  ['DNS64', dns64Row],
  ['Shared address space', sharedRow],
  ['Firewall', firewallRow],
  ['Firewall rules', firewallRulesRow],
  ['NAT-PMP', natpmpRow],
  ['PCP', pcpRow],
  ['UPnP', upnpRow],
  ['Router speaks', routerSpeaksRow],
  ['Carrier-grade NAT', carrierNatRow],
]

export function checkRows(record: CheckRecord | null): [string, string][] {
  return CHECK_ROWS.map(([label, verdict]) => [label, record ? verdict(record) : ''])
}

export function stickText(rows: [string, string][], log: string): string {
  return [...rows.map(([label, value]) => `${label}: ${value}`), '', log].join('\n')
}

// At most one stick a second, and the last change always reaches the file.
export function stickSchedule(stick: (text: string) => void, current: () => string, delay = 1000) {
  let due: ReturnType<typeof setTimeout> | undefined
  return function changed(): void {
    if (due !== undefined) return
    due = setTimeout(() => {
      due = undefined
      stick(current())
    }, delay)
  }
}

// The log box follows new text only when it was within 40 pixels of its end, or not shown yet.
export function nearEnd(
  box: { scrollHeight: number; scrollTop: number; clientHeight: number } | undefined,
): boolean {
  return !box || box.scrollHeight - box.scrollTop - box.clientHeight < 40
}
