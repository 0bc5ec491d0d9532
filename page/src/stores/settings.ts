// The settings store every view shares: the paths and the settings record, read once at start.
// It reads the log setting only so far; the full schema, writer and folder locks come with their own work.
import { defineStore } from 'pinia'
import { reactive, shallowRef } from 'vue'
import { parse } from 'smol-toml'
import { isNotFound } from '../lib/errors'
import { disk_read, path_resolve_directory } from '../native/commands'
import { logLine } from '../native/log'
import type { Paths } from '../native/types'
import { factorySettings } from '../settings/schema'

// The user's Downloads folder as the shell names it, or the empty text when it can't.
export function knownDownloadsFolder(): Promise<string> {
  return path_resolve_directory(7).catch(() => '')
}

export const useSettings = defineStore('settings', () => {
  const settings = reactive(factorySettings())
  const paths = shallowRef<Paths | null>(null)

  async function load(given: Paths): Promise<void> {
    paths.value = given
    if (!given.settings) return
    let text: string
    try {
      text = new TextDecoder().decode(await disk_read(given.settings))
    } catch (error) {
      if (isNotFound(error)) return
      throw error
    }
    let read: Record<string, unknown>
    try {
      read = parse(text)
    } catch (error) {
      logLine(`settings: ${given.settings} is not TOML, ${String(error).split('\n')[0]}`)
      return
    }
    const record = (read.log as Record<string, unknown> | undefined)?.record
    if (typeof record === 'boolean') settings.log.record = record
  }

  return { settings, paths, load }
})
