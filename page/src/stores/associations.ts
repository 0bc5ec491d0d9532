// The file and link associations: the registration written on every pass, the defaults claimed or given back when
// the user answers, and the bar that asks while something else opens the program's types.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { iconFileOf, placesOf } from '../associations/layout'
import {
  allOurs,
  bannerWanted,
  readAssociations,
  sayOpens,
  writeAssociations,
  type Given,
  type Opens,
} from '../associations/pass'
import { errorText } from '../lib/errors'
import { productName } from '../lib/product'
import { serialQueue } from '../lib/serial'
import { listen } from '../native/bridge'
import * as commands from '../native/commands'
import { logLine } from '../native/log'
import type { Paths } from '../native/types'
import { isInstalled } from '../settings/paths'
import { useSettings } from './settings'
import { windowEvents } from './window'

export type Answer = 'yes' | 'no' | 'ask'

export const defaultAppsAddress = `ms-settings:defaultapps?registeredAppUser=${encodeURIComponent(productName)}`

export const useAssociations = defineStore('associations', () => {
  const settings = useSettings()
  const installed = ref(false)
  const opens = shallowRef<Opens>({})
  const bannerUp = ref(false)
  const answer = computed(() => settings.settings.associations.default)
  // The bar stays down for the run once closed; a repeated yes sent the user to the system's settings.
  let closed = false
  let returning = false
  let paths: Paths | null = null
  const queue = serialQueue((error) => logLine(`associations: trouble, ${errorText(error)}`))
  const ours = () => paths !== null && allOurs(opens.value, paths.executable)

  async function start(given: Paths): Promise<void> {
    paths = given
    installed.value = isInstalled(given)
    if (!installed.value) return
    await queue(() => pass(''))
    listen(windowEvents.focus, (focused) => {
      if (focused === true) gained()
    })
  }

  function gained(): void {
    const back = returning && answer.value === 'yes'
    returning = false
    if (back)
      logLine('associations: back from Settings, writing the legacy associations under the yes given again')
    void queue(() => pass(back ? 'yes' : ''))
  }

  async function choose(given: Answer): Promise<void> {
    if (!installed.value) return
    // A yes while others still open types claims the program's own and sends the user to the system's page.
    const repeated = given === 'yes' && answer.value === 'yes' && !ours()
    logLine(`associations: the user chose ${given}${repeated ? ' again' : ''}`)
    settings.settings.associations.default = given
    await settings.save()
    await queue(() => pass(repeated ? 'own' : given))
    if (given !== 'yes' || ours()) return
    returning = repeated
    await commands
      .process_open(defaultAppsAddress)
      .catch((error) => logLine(`associations: could not open Windows Settings, ${errorText(error)}`))
  }

  function dismiss(): void {
    closed = true
    bannerUp.value = false
    logLine('associations: bar closed')
  }

  async function pass(given: Given): Promise<void> {
    logLine(`associations: pass, answer ${answer.value}${given ? ', just given' : ''}`)
    try {
      const at = paths!
      const iconFound = await commands.disk_stat(iconFileOf(at)).then(
        () => true,
        () => false,
      )
      await writeAssociations(commands, placesOf(at, iconFound), given, logLine)
      const read = await readAssociations(commands, logLine)
      opens.value = read
      logLine(sayOpens(read))
    } catch (error) {
      logLine(`associations: trouble, ${errorText(error)}`)
    }
    const up = bannerWanted(closed, answer.value, ours())
    if (up !== bannerUp.value) logLine(`associations: bar ${up ? 'up' : 'down'}`)
    bannerUp.value = up
  }

  return { installed, opens, bannerUp, answer, start, choose, dismiss }
})
