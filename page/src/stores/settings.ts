// The settings store every view shares: the settings record and the paths, the settings file kept in step with
// the record, and the download folders with their locks.
import { defineStore } from 'pinia'
import { computed, reactive, shallowRef } from 'vue'
import { errorText, isNotFound } from '../lib/errors'
import {
  desktop_exit_hold,
  disk_hide,
  disk_mkdir,
  disk_read,
  disk_stat,
  disk_write,
  lock_take,
} from '../native/commands'
import { logLine, nativeLogTag } from '../native/log'
import type { Paths } from '../native/types'
import { lockFileOf, subfolderName, subfolderOf } from '../settings/folders'
import { resolveFolder } from '../settings/paths'
import { readSettingsFile } from '../settings/read'
import { factorySettings, sections, type Settings } from '../settings/schema'
import { writeSettings } from '../settings/write'
import { useIncoming } from './incoming'

export interface ResolvedFolder {
  setting: string
  path: string
}

export const useSettings = defineStore('settings', () => {
  const settings = reactive(factorySettings()) as Settings
  const paths = shallowRef<Paths | null>(null)
  const folderStates = reactive(new Map<string, string>())

  const resolvedFolders = computed<ResolvedFolder[]>(() => {
    const given = paths.value
    if (!given) return []
    return settings.downloads.folders.map((setting) => ({
      setting,
      path: resolveFolder(setting, given.location, given.home),
    }))
  })
  const heldFolders = computed(() =>
    resolvedFolders.value.filter(({ path }) => folderStates.get(path) === 'held').map(({ path }) => path),
  )

  // The text last read from the file or written to it, the text last held for exit, and whether the file must be
  // left as it is for the rest of the run.
  let lastWritten = ''
  let lastHeld = ''
  let handsOff = false

  async function load(given: Paths): Promise<void> {
    paths.value = given
    // Nothing is written over the file until it has been read whole, so a failure part-way leaves it alone.
    handsOff = true
    const file = given.settings
    if (!file) return
    let bytes: Uint8Array = new Uint8Array()
    let readable = true
    try {
      bytes = await disk_read(file)
    } catch (error) {
      if (isNotFound(error)) {
        logLine(`settings: first run, so writing ${file} with every setting at its factory value`)
      } else {
        readable = false
        logLine(`settings: leaving alone ${file}, because reading it said: ${errorText(error)}`)
      }
    }
    const read = readSettingsFile(bytes)
    lastWritten = read.text
    for (const section of sections) Object.assign(settings[section], read.settings[section])
    logProblems(read.problems)
    if (!read.parsed)
      logLine(`settings: leaving ${file} exactly as it is, and running on factory settings until it's fixed`)
    if (!readable || !read.parsed) return
    handsOff = false
    const regular = writeSettings(settings)
    if (regular === lastWritten) hold(regular)
    else await writeNow(regular)
  }

  async function save(): Promise<void> {
    if (!paths.value || handsOff) return
    const text = writeSettings(settings)
    if (text !== lastWritten) await writeNow(text)
    // After a failed write the text held for exit may be a choice since undone: hold the current one.
    else if (text !== lastHeld) hold(text)
  }

  function remember(): void {
    if (!paths.value || handsOff) return
    const text = writeSettings(settings)
    if (text !== lastHeld) hold(text)
  }

  function hold(text: string): void {
    lastHeld = text
    desktop_exit_hold(paths.value!.settings, text).catch((error) =>
      logLine(`settings: handing the file down to ${nativeLogTag}: ${errorText(error)}`),
    )
  }

  // Held first, so the text the native side writes at exit is always the newest.
  async function writeNow(text: string): Promise<void> {
    const file = paths.value!.settings
    hold(text)
    try {
      await disk_write(file, Array.from(new TextEncoder().encode(text)))
      lastWritten = text
    } catch (error) {
      logLine(`settings: writing ${file}: ${errorText(error)}`)
    }
  }

  async function lockFolders(): Promise<void> {
    for (const { setting, path } of resolvedFolders.value) {
      const { state } = await checkFolder(path)
      folderStates.set(path, state)
      logLine(`downloads: ${setting} \u2192 ${path}, ${state}`)
    }
    await sendFolders()
  }

  async function prepareFolder(path: string): Promise<string> {
    let { state } = await checkFolder(path)
    if (state === 'missing') {
      try {
        await disk_mkdir(path)
        const again = await checkFolder(path)
        state =
          again.missing === undefined ? again.state : `trouble: could not make the folder, ${again.missing}`
      } catch (error) {
        state = `trouble: could not make the folder, ${errorText(error)}`
      }
    }
    folderStates.set(path, state)
    logLine(`downloads: prepared ${path}, ${state}`)
    await sendFolders()
    return state
  }

  function sendFolders(): Promise<null> {
    return useIncoming().send({ command: 'folders', folders: [...heldFolders.value] })
  }

  return {
    settings,
    paths,
    folderStates,
    resolvedFolders,
    heldFolders,
    load,
    save,
    remember,
    lockFolders,
    prepareFolder,
  }
})

// A file of many problems logs the first few and counts the rest: a line each would hold the start-up up for
// seconds and fill the log with megabytes of the same complaint.
const problemsLogged = 20

function logProblems(problems: string[]): void {
  for (const problem of problems.slice(0, problemsLogged)) logLine(`settings: ${problem}`)
  const rest = problems.length - problemsLogged
  if (rest > 0) logLine(`settings: ${rest} more problems like these, not logged one by one`)
}

// A folder's state; a folder that could not be looked at also gives what the system said.
async function checkFolder(path: string): Promise<{ state: string; missing?: string }> {
  let stat
  try {
    stat = await disk_stat(path)
  } catch (error) {
    return { state: 'missing', missing: errorText(error) }
  }
  if (!stat.is_dir && !stat.is_symlink) return { state: 'trouble: this is a file, not a folder' }
  const subfolder = subfolderOf(path)
  try {
    const made = await disk_stat(subfolder).then(
      () => true,
      () => false,
    )
    if (!made) await disk_mkdir(subfolder)
    await disk_hide(subfolder)
  } catch (error) {
    return { state: `trouble: could not make ${subfolderName}, ${errorText(error)}` }
  }
  return { state: await lock_take(lockFileOf(path)) }
}
