// The Connection view's store: the last check, the log, the test session and the stick schedule, for the page's life.
import { defineStore } from 'pinia'
import { computed, reactive, shallowRef, watch } from 'vue'
import { runCheck } from '../connection/check'
import { checkRows, stickSchedule, stickText } from '../connection/panel'
import type { CheckRecord } from '../connection/record'
import { logAppend, reportText, type Log } from '../connection/report'
import { makeSession, sessionRows, sessionState } from '../connection/session'
import { siteHost } from '../lib/product'
import * as commands from '../native/commands'
import { knownDownloadsFolder } from '../native/known'
import { logStick } from '../native/log'
import { useIncoming } from './incoming'

export const useConnection = defineStore('connection', () => {
  const incoming = useIncoming()
  const lastCheck = shallowRef<CheckRecord | null>(null)
  const log = reactive<Log>({ text: '', kind: '' })
  const session = reactive(sessionState())
  const { openTorrent, startSession, stopSession } = makeSession(
    {
      send: (command) => incoming.send(command),
      listen: (listener) => incoming.listen(listener),
      dialogOpen: commands.dialogOpen,
      downloadsFolder: knownDownloadsFolder,
      append: (text) => logAppend(log, text, 'session'),
    },
    session,
  )

  async function check(): Promise<void> {
    const record = await runCheck(commands, { siteHost })
    lastCheck.value = record
    logAppend(log, reportText(record), 'run')
  }

  const rows = computed(() => [
    ...checkRows(lastCheck.value),
    ...sessionRows(session, lastCheck.value?.machine ?? []),
  ])
  const stuck = computed(() => stickText(rows.value, log.text))
  watch(
    stuck,
    stickSchedule(logStick, () => stuck.value),
    { immediate: true },
  )

  return { lastCheck, log, session, rows, stuck, check, openTorrent, startSession, stopSession }
})
