// Start at login: the entry written or removed when the user answers, and whether the system agrees with the
// answer, read again whenever the window comes back.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { errorText } from '../lib/errors'
import { serialQueue } from '../lib/serial'
import { applyChoice, differs as disagrees, entryText, loginStatus, type LoginStatus } from '../login/status'
import { listen } from '../native/bridge'
import * as commands from '../native/commands'
import { logLine } from '../native/log'
import type { Paths } from '../native/types'
import { isInstalled } from '../settings/paths'
import { useSettings } from './settings'
import { windowEvents } from './window'

export const startupAppsAddress = 'ms-settings:startupapps'

export const useLogin = defineStore('login', () => {
  const settings = useSettings()
  const installed = ref(false)
  const status = ref<LoginStatus>('')
  const pending = ref(0)
  let entry = ''
  const wanted = computed(() => settings.settings.login.start)
  const differs = computed(() => disagrees(installed.value, pending.value, status.value, wanted.value))
  const queue = serialQueue((error) => logLine(`login: trouble, ${errorText(error)}`))
  const say = (yes: boolean) => (yes ? 'yes' : 'no')

  async function start(paths: Paths, argument: string): Promise<void> {
    installed.value = isInstalled(paths)
    if (!installed.value) return
    entry = entryText(paths.executable, argument)
    await queue(read)
    listen(windowEvents.focus, (focused) => {
      if (focused === true) void queue(read)
    })
  }

  async function read(): Promise<void> {
    try {
      const now = await loginStatus(commands, entry)
      if (now === status.value) return
      logLine(`login: the system says ${now}, the answer is ${say(wanted.value)}`)
      status.value = now
    } catch (error) {
      status.value = ''
      logLine(`login: could not read, ${errorText(error)}`)
    }
  }

  // The setting takes the answer at once; the registry follows on the queue.
  function choose(yes: boolean): Promise<void> {
    if (!installed.value) return Promise.resolve()
    settings.settings.login.start = yes
    pending.value += 1
    return queue(async () => {
      try {
        logLine(`login: the user chose ${say(yes)}`)
        await settings.save()
        await read()
        await applyChoice(commands, yes, status.value, entry, logLine).catch((error) =>
          logLine(`login: trouble, ${errorText(error)}`),
        )
        await read()
      } finally {
        pending.value -= 1
      }
      logLine(`login: the system now says ${status.value || 'nothing'}`)
    })
  }

  async function openSettings(): Promise<void> {
    await commands
      .process_open(startupAppsAddress)
      .catch((error) => logLine(`login: could not open the system's settings, ${errorText(error)}`))
  }

  return { installed, status, wanted, differs, start, choose, openSettings }
})
