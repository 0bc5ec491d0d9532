// The shapes of the native commands' answers that the check reads: an answer of another shape fails its probe
// here, so that nothing after the probes meets a field it cannot read.
type Shape = (value: unknown) => boolean

const text: Shape = (v) => typeof v === 'string'
const number: Shape = (v) => typeof v === 'number' && Number.isFinite(v)
// A whole number of things, as the size words take it.
const count: Shape = (v) => Number.isSafeInteger(v) && (v as number) >= 0
const flag: Shape = (v) => typeof v === 'boolean'
const optional =
  (shape: Shape): Shape =>
  (v) =>
    v === undefined || shape(v)
const nullable =
  (shape: Shape): Shape =>
  (v) =>
    v === null || shape(v)
const list =
  (item: Shape): Shape =>
  (v) =>
    Array.isArray(v) && v.every(item)
const record =
  (fields: Record<string, Shape>): Shape =>
  (v) =>
    typeof v === 'object' &&
    v !== null &&
    !Array.isArray(v) &&
    Object.entries(fields).every(([name, shape]) => shape((v as Record<string, unknown>)[name]))

const STUN_SERVER = record({
  server: text,
  to: text,
  address: text,
  port: count,
  milliseconds: number,
  sends: count,
  bytes: count,
  from: text,
  answer: text,
  error: text,
})

const ADDRESS = record({
  address: text,
  prefix: number,
  flags: list(text),
  valid: optional(number),
  preferred: optional(number),
})

const SHAPES = {
  net_stun: record({ local: count, servers: list(STUN_SERVER) }),
  net_interfaces: list(
    record({
      name: text,
      description: text,
      flags: list(text),
      addresses: list(ADDRESS),
      gateways: list(text),
    }),
  ),
  net_resolve: list(text),
  firewall_profiles: list(
    record({ name: text, current: flag, enabled: flag, block_all: flag, inbound: text }),
  ),
  firewall_rules: list(
    record({
      name: text,
      direction: text,
      action: text,
      enabled: flag,
      profiles: list(text),
      protocol: text,
      ports: text,
    }),
  ),
  net_natpmp: record({ address: text, epoch: number }),
  net_pcp_announce: record({
    version: number,
    result: number,
    epoch: number,
    sends: count,
    bytes: count,
    answer: text,
  }),
  net_upnp_search: record({
    address: text,
    root: text,
    control: text,
    service: text,
    actions: record({}),
    firewall: optional(nullable(text)),
  }),
  net_upnp_mappings: record({
    mappings: list(
      record({
        protocol: text,
        external: number,
        internal: text,
        remote: text,
        enabled: flag,
        description: text,
        lifetime: number,
      }),
    ),
    ended: text,
  }),
  net_upnp_firewall: record({ enabled: flag, pinholes: flag }),
}

export type Command = keyof typeof SHAPES

// The first 60 characters of what came, as a failure shows it.
export function sample(answer: unknown): string {
  let written: string | undefined
  try {
    written = typeof answer === 'string' ? answer : JSON.stringify(answer)
  } catch {
    written = undefined
  }
  return (written ?? typeof answer).slice(0, 60)
}

// The answer unchanged when it has the command's shape and fits what was asked.
export function answerOf(command: Command, answer: unknown, fits: Shape = () => true): unknown {
  if (!SHAPES[command](answer) || !fits(answer))
    throw new Error(`not what ${command} answers: ${sample(answer)}`)
  return answer
}
