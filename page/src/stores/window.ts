// The main window as the page handles it.
import { defineStore } from 'pinia'
import { window_revealed, window_show } from '../native/commands'

export const useWindow = defineStore('window', () => {
  // Shown unless this is a start at login, revealed in every case.
  async function placeWindow(atLogin: boolean): Promise<void> {
    try {
      if (!atLogin) await window_show()
    } finally {
      await window_revealed()
    }
  }

  return { placeWindow }
})
