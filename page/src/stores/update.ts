// Update: an hourly look whether a check is due, the check of the site's sidecar, and the install the user asks
// for. Only an installed copy ever contacts the site.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import type { Outcome } from '../connection/record'
import { errorText } from '../lib/errors'
import { tick_short } from '../lib/kestle'
import { sayDay } from '../lib/words'
import * as commands from '../native/commands'
import { logLine } from '../native/log'
import type { Paths } from '../native/types'
import { isInstalled } from '../settings/paths'
import { installFound } from '../update/install'
import { checkEvery, isDue, nextCheckAt, workPlaces } from '../update/plan'
import {
  isNewer,
  readSidecar,
  sidecarAddress,
  sidecarLimit,
  sidecarSeconds,
  type Sidecar,
} from '../update/sidecar'
import { useSettings } from './settings'

export const useUpdate = defineStore('update', () => {
  const settings = useSettings()
  const shown = ref(false)
  const checking = ref(false)
  const found = shallowRef<Sidecar | null>(null)
  const running = ref('')
  const installing = ref(false)
  const installable = ref(false)
  const newer = computed(
    () => found.value !== null && running.value !== '' && isNewer(found.value.version, running.value),
  )
  let paths: Paths | null = null

  async function start(given: Paths): Promise<void> {
    if (!isInstalled(given)) return
    paths = given
    try {
      running.value = await commands.app_version()
    } catch {
      return
    }
    const { work } = workPlaces(given)
    const left = await commands.disk_stat(work).then(
      () => true,
      () => false,
    )
    if (left)
      await commands.disk_rmtree(work).then(
        () => logLine(`update: removed ${work}`),
        (error) => logLine(`update: could not remove ${work}, ${errorText(error)}`),
      )
    installable.value = true
    shown.value = true
    void tick()
    setInterval(() => void tick(), checkEvery)
  }

  async function tick(): Promise<void> {
    if (isDue(settings.settings.update, Date.now())) await check()
  }

  async function check(): Promise<void> {
    if (checking.value || installing.value) return
    checking.value = true
    try {
      const read = await readSite()
      found.value = read.success ? read.value : null
      if (!read.success) {
        logLine(`update: could not check, ${read.outcome}`)
        return
      }
      const now = Date.now()
      const update = settings.settings.update
      update.last = tick_short(now)
      update.next = tick_short(nextCheckAt(now, Math.random()))
      await settings.save()
      logLine(
        `update: ${read.value.version} from ${sayDay(read.value.tick)} is the newest, next check ${update.next}`,
      )
    } finally {
      checking.value = false
    }
  }

  async function install(): Promise<void> {
    if (!newer.value || !installable.value || checking.value || installing.value || !paths) return
    installing.value = true
    const read = await readSite()
    if (read.success) found.value = read.value
    const stop = !read.success
      ? read.outcome
      : isNewer(read.value.version, running.value)
        ? ''
        : `${read.value.version} is no newer than ${running.value}`
    if (stop) {
      installing.value = false
      logLine(`update: did not install, ${stop}`)
      return
    }
    const version = found.value!.version
    const outcome = await installFound(
      commands,
      { data: paths.data, ...workPlaces(paths) },
      found.value!.sha256,
      logLine,
    )
    // Once the installer runs it is in charge, and this copy stays installing until it ends.
    if (!outcome) return
    installing.value = false
    logLine(`update: could not install ${version}, ${outcome}`)
  }

  async function readSite(): Promise<Outcome<Sidecar>> {
    try {
      return readSidecar(await commands.net_get(sidecarAddress, sidecarLimit, sidecarSeconds))
    } catch (error) {
      return { success: false, outcome: errorText(error) }
    }
  }

  return { shown, checking, found, running, installing, installable, newer, start, tick, check, install }
})
