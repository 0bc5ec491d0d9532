// The system's open and save boxes as the page puts them up, and the one box status the whole page shares.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { errorText } from '../lib/errors'
import { dialogOpen, dialogSave } from '../native/commands'
import { knownDocumentsFolder, knownDownloadsFolder } from '../native/known'

export interface Box {
  label: string
  put: () => Promise<string[] | string>
}

const torrents = { kind: 'Torrent files', extensions: ['torrent'] }

// The start folders are asked for each time a box goes up.
export const boxes: readonly Box[] = Object.freeze([
  {
    label: 'Open torrents',
    put: async () => dialogOpen({ multiple: true, start: await knownDownloadsFolder(), ...torrents }),
  },
  { label: 'Open any file', put: async () => dialogOpen({ start: await knownDocumentsFolder() }) },
  {
    label: 'Choose a folder',
    put: async () => dialogOpen({ folder: true, start: await knownDocumentsFolder() }),
  },
  {
    label: 'Open a file or folder',
    put: async () => dialogOpen({ either: true, start: await knownDocumentsFolder() }),
  },
  {
    label: 'Choose folders',
    put: async () => dialogOpen({ folder: true, multiple: true, start: await knownDownloadsFolder() }),
  },
  {
    label: 'Save a torrent',
    put: async () => dialogSave({ start: await knownDocumentsFolder(), name: 'new.torrent', ...torrents }),
  },
])

export const useBoxes = defineStore('boxes', () => {
  const status = ref('')

  async function runBox(label: string, box: Box): Promise<void> {
    status.value = `${label}: the box is up`
    try {
      const chosen = [await box.put()].flat().filter((path) => path !== '')
      status.value = `${label}: ${chosen.length ? `chose ${chosen.join(', ')}` : 'cancelled'}`
    } catch (error) {
      status.value = `${label}: ${errorText(error)}`
    }
  }

  return { status, runBox }
})
