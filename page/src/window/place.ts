// Where the main window goes: the screen record the settings keep, a restored place and a fresh one, all in CSS
// pixels (the screen's pixels divided by its scale).
import type { Monitor } from '../native/types'
import type { Settings } from '../settings/schema'

export interface Screen {
  x: number
  y: number
  width: number
  height: number
  scale: number
}

// The outer top-left corner and the inner size.
export interface Place {
  x: number
  y: number
  width: number
  height: number
}

export interface Placed {
  place: Place
  monitor: Monitor | null
}

export const fresh = Object.freeze({ area: 0.75, width: 0.625, height: 0.5, widest: 3 })
export const defaultScreen: Screen = Object.freeze({ x: 0, y: 0, width: 1280, height: 800, scale: 100 })

// A half goes up, towards the larger number, also below zero; and never a negative zero.
const round = (value: number) => Math.round(value) + 0

export function screenOf(monitor: Monitor): Screen {
  const scale = monitor.scaleFactor
  return {
    x: round(monitor.position.x / scale),
    y: round(monitor.position.y / scale),
    width: round(monitor.size.width / scale),
    height: round(monitor.size.height / scale),
    scale: round(scale * 100),
  }
}

const sameScreen = (a: Screen, b: Screen) =>
  a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.scale === b.scale

// The width and height of the box around every screen: a window larger than that could never be seen whole, so
// such a size is one the file was edited to hold, not one the window had.
function extentOf(screens: readonly Screen[]): { width: number; height: number } {
  const left = Math.min(...screens.map((s) => s.x))
  const top = Math.min(...screens.map((s) => s.y))
  const right = Math.max(...screens.map((s) => s.x + s.width))
  const bottom = Math.max(...screens.map((s) => s.y + s.height))
  return { width: right - left, height: bottom - top }
}

const overlaps = (place: Place, screen: Screen) =>
  place.x < screen.x + screen.width &&
  place.x + place.width > screen.x &&
  place.y < screen.y + screen.height &&
  place.y + place.height > screen.y

// The recorded place on the first monitor that is still exactly the recorded screen; false when nothing was
// recorded, no monitor matches, or the place is one no screen could show: larger than all of them together, or
// wholly off its own (a hand-edited file).
export function restoredAmong(settings: Settings, monitors: readonly Monitor[]): Placed | false {
  const { x, y, width, height } = settings.window
  if (!(width > 0 && height > 0)) return false
  const monitor = monitors.find((m) => sameScreen(screenOf(m), settings.screen))
  if (!monitor) return false
  const place = { x, y, width, height }
  const extent = extentOf(monitors.map(screenOf))
  const usable = width <= extent.width && height <= extent.height && overlaps(place, screenOf(monitor))
  return usable ? { place, monitor } : false
}

// A fresh size on the primary monitor (or the default screen), at a random spot of its central area where it fits.
export function freshOn(primary: Monitor | null, random: () => number): Placed {
  const screen = primary ? screenOf(primary) : defaultScreen
  const height = round(screen.height * fresh.height)
  const width = Math.min(round(screen.width * fresh.width), fresh.widest * height)
  const areaWidth = fresh.area * screen.width
  const areaHeight = fresh.area * screen.height
  const left = screen.x + (screen.width - areaWidth) / 2
  const top = screen.y + (screen.height - areaHeight) / 2
  const x = round(left + random() * Math.max(0, areaWidth - width))
  const y = round(top + random() * Math.max(0, areaHeight - height))
  return { place: { x, y, width, height }, monitor: primary }
}

// The window's place from its outer position and inner size in physical pixels.
export function placeOf(
  position: { x: number; y: number },
  size: { width: number; height: number },
  scale: number,
): Place {
  return {
    x: round(position.x / scale),
    y: round(position.y / scale),
    width: round(size.width / scale),
    height: round(size.height / scale),
  }
}
