// The settings store every view shares: the paths and the settings record, read once at start.
// It reads the log setting only so far; the full schema, writer and folder locks come with their own work.
import { defineStore } from 'pinia'
import { reactive, shallowRef } from 'vue'
import { parse } from 'smol-toml'
import { disk_read, logLine, type Paths } from '../lib/commands'

export function isInstalled(paths: Paths): boolean {
  return paths.installer !== '' && paths.location.toLowerCase() === paths.installer.toLowerCase()
}

export function isPortable(paths: Paths): boolean {
  return paths.mode === 'portable'
}

export function sayInstall(paths: Paths): string {
  return isInstalled(paths) ? 'installed' : isPortable(paths) ? 'portable' : 'not installed'
}

export function factorySettings() {
  return { log: { record: false } }
}

export type Settings = ReturnType<typeof factorySettings>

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
      if (String(error).endsWith('(os error 2)')) return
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
