// The main window as the page handles it: sized, placed, themed and shown at start, and its place recorded into
// the settings as it moves and is resized.
import { defineStore } from 'pinia'
import { errorText } from '../lib/errors'
import { listen } from '../native/bridge'
import {
  window_available_monitors,
  window_current_monitor,
  window_inner_size,
  window_is_fullscreen,
  window_is_maximized,
  window_is_minimized,
  window_is_visible,
  window_maximize,
  window_outer_position,
  window_primary_monitor,
  window_resize_drag,
  window_revealed,
  window_scale_factor,
  window_set_position,
  window_set_size,
  window_set_theme,
  window_show,
} from '../native/commands'
import { logLine } from '../native/log'
import type { Settings } from '../settings/schema'
import { isPortable } from '../settings/paths'
import { facesOf, themeOf } from '../window/look'
import { freshOn, placeOf, restoredAmong, screenOf, type Placed } from '../window/place'
import { useSettings } from './settings'

// The main window's events as the shell sends them.
export const windowEvents = Object.freeze({
  moved: 'window:moved',
  resized: 'window:resized',
  closeRequested: 'window:close-requested',
  focus: 'window:focus',
})

export async function restoredPlace(settings: Settings): Promise<Placed | false> {
  return restoredAmong(settings, await window_available_monitors())
}

// On the place's monitor first, so its CSS pixels are turned into that monitor's.
async function put({ place, monitor }: Placed): Promise<void> {
  if (monitor) await window_set_position({ Physical: monitor.position })
  await window_set_size({ Logical: { width: place.width, height: place.height } })
  await window_set_position({ Logical: { x: place.x, y: place.y } })
}

export async function freshPlace(random: () => number = Math.random): Promise<Placed> {
  return freshOn(await window_primary_monitor(), random)
}

export async function applyTheme(mode: string): Promise<void> {
  await window_set_theme(themeOf(mode))
}

// A face that fails to load leaves the style sheet's fallback in its place.
function loadFaces(font: string): Promise<unknown> {
  return Promise.allSettled(facesOf(font).map((face) => document.fonts.load(`1em "${face}"`)))
}

export async function applyFont(font: string, loading = loadFaces(font)): Promise<void> {
  await loading
  document.documentElement.dataset.font = font
}

// Maximizes the window the first time it gains focus, so a start at login leaves it alone until then.
export function maximizeOnFocus(): void {
  let done = false
  const stop = listen(windowEvents.focus, (focused) => {
    if (focused !== true || done) return
    done = true
    stop()
    window_maximize().catch(() => {})
  })
}

// The grip shows while the window is neither maximized nor fullscreen.
export async function gripWanted(): Promise<boolean> {
  const [maximized, fullscreen] = await Promise.all([window_is_maximized(), window_is_fullscreen()])
  return !maximized && !fullscreen
}

export function resizeFromCorner(): void {
  window_resize_drag('SouthEast').catch(() => {})
}

export const useWindow = defineStore('window', () => {
  const settings = useSettings()
  const portable = () => settings.paths !== null && isPortable(settings.paths)

  // Each step is taken whatever failed before it, so the window is themed, shown (unless this is a start at
  // login) and revealed in every case; the first failure goes up.
  async function placeWindow(atLogin: boolean): Promise<void> {
    const failures: unknown[] = []
    const attempt = (step: () => Promise<unknown>) => step().catch((error) => void failures.push(error))
    // The faces load while the window is sized and placed; the page takes them only at the font's step.
    const font = settings.settings.appearance.font
    const faces = loadFaces(font)
    await attempt(putWindow)
    await attempt(() => applyTheme(settings.settings.appearance.mode))
    await attempt(() => applyFont(font, faces))
    if (!portable() && settings.settings.window.maximized) {
      if (atLogin) maximizeOnFocus()
      else await attempt(window_maximize)
    }
    if (!atLogin) await attempt(window_show)
    await attempt(window_revealed)
    if (failures.length) throw failures[0]
  }

  // The recorded place when there is one and the window takes it; else a fresh one.
  async function putWindow(): Promise<void> {
    try {
      const restored = !portable() && (await restoredPlace(settings.settings))
      if (restored) return await put(restored)
    } catch (error) {
      // Monitors that cannot be told, or a place the window refuses, leave nothing to restore; logged as every
      // failure of the start-up is.
      logLine(`startup: the recorded window place was not restored: ${errorText(error)}`)
    }
    await put(await freshPlace())
  }

  // A close request saves the settings (the native side hides the window); moves and resizes record the place.
  async function trackWindow(): Promise<void> {
    listen(windowEvents.closeRequested, () => void settings.save())
    if (portable()) return
    const record = () => void recordPlace().catch(() => {})
    listen(windowEvents.moved, record)
    listen(windowEvents.resized, record)
    await recordPlace()
  }

  // Nothing while hidden, minimized or fullscreen; only `maximized` while maximized, so the restored place stays.
  async function recordPlace(): Promise<void> {
    if (!(await window_is_visible()) || (await window_is_minimized()) || (await window_is_fullscreen()))
      return
    const maximized = await window_is_maximized()
    settings.settings.window.maximized = maximized
    if (maximized) return settings.remember()
    const monitor = await window_current_monitor()
    if (!monitor) return
    const scale = await window_scale_factor()
    Object.assign(
      settings.settings.window,
      placeOf(await window_outer_position(), await window_inner_size(), scale),
    )
    Object.assign(settings.settings.screen, screenOf(monitor))
    settings.remember()
  }

  return { placeWindow, trackWindow, recordPlace }
})
