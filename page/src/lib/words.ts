// Local time words and the platform words: the values the page picks by where it runs.
import { has_tick, say_span, say_tick, time_units } from './kestle'
import { productName } from './product'

// The tick as the local clock showed it at that instant.
export function sayLocalTick(tick: number): string {
  const offset = has_tick(tick) ? new Date(tick).getTimezoneOffset() * time_units.minute : 0
  return say_tick(tick - offset, 'YYYYmmmD Ddd h12:mma ss.ttts')
}

const AGO_UNITS = ['year', 'month', 'week', 'day', 'hour', 'minute'] as const

export function sayAgo(milliseconds: number): string {
  const unit = AGO_UNITS.find((u) => milliseconds >= time_units[u])
  return unit ? say_span(milliseconds, `# ${unit}s ago`) : 'just now'
}

export function sayDay(tick: number): string {
  return say_tick(tick, 'YYYY-Mmm-D')
}

export type Platform = 'Windows' | 'macOS' | 'Linux'

export function platformOf(userAgent: string): Platform {
  if (userAgent.includes('Windows')) return 'Windows'
  if (userAgent.includes('Macintosh')) return 'macOS'
  return 'Linux'
}

export const platform: Platform = platformOf(globalThis.navigator?.userAgent ?? '')
export const isWindows = platform === 'Windows'

// The shell presents Windows to the page, but the web view and the system font are what this build really runs on.
export const webViewWords = Object.freeze({ engine: 'WebKit', host: 'WebKitGTK' })

// The family the web view resolves the system's menu font to, from the GTK settings.
function menuFontFace(): string {
  const doc = globalThis.document
  if (!doc?.body || typeof getComputedStyle !== 'function') return 'Sans'
  const probe = doc.createElement('span')
  probe.style.font = 'menu'
  doc.body.append(probe)
  const family = getComputedStyle(probe).fontFamily
  probe.remove()
  return (
    family
      .split(',')[0]
      ?.trim()
      .replace(/^["']|["']$/g, '') || 'Sans'
  )
}

let face: string | undefined
export const systemFont = Object.freeze({
  get face() {
    return (face ??= menuFontFace())
  },
  maker: 'GTK',
})

export const optionsTitle = isWindows ? 'Options' : 'Settings'

export const loginWords = Object.freeze({
  question: `Run ${productName} at startup`,
  confirm: isWindows ? 'Confirm in Startup Apps' : 'Confirm in Login Items',
})

export const fontChoices = Object.freeze(['system', 'inter', 'verdana'] as const)
