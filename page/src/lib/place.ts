// Puts the window up at start: shown unless this is a start at login, revealed in every case.
import { window_revealed, window_show } from './commands'

export async function placeWindow(atLogin: boolean): Promise<void> {
  try {
    if (!atLogin) await window_show()
  } finally {
    await window_revealed()
  }
}
