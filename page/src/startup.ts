// The page's start-up: how it was launched, where its files are, the settings, the log, the window, and then,
// with a settings file, the page's background duties.
import { errorText } from './lib/errors'
import { productName } from './lib/product'
import { platform } from './lib/words'
import { app_version, login_launch, paths_status } from './native/commands'
import { logLine, logStart } from './native/log'
import type { Paths } from './native/types'
import { sayInstall } from './settings/paths'
import { useAssociations } from './stores/associations'
import { useLaunch } from './stores/launch'
import { useLogin } from './stores/login'
import { useSettings } from './stores/settings'
import { useUpdate } from './stores/update'
import { useWindow } from './stores/window'

// No step stops the ones after it: each failure is logged as it happens, and only a step that needs what an
// earlier one failed to give is left out.
export async function startup(): Promise<void> {
  const store = useSettings()
  const launch = useLaunch()
  launch.set({ login: false, argument: '' })
  const launched = (await step(login_launch))?.value
  if (launched) launch.set(launched)
  const paths = (await step(paths_status))?.value
  const loaded = paths !== undefined && (await step(() => store.load(paths))) !== null
  if (loaded) await step(() => startLog(store.settings.log.record, paths))
  await step(() => useWindow().placeWindow(launch.login))

  if (!loaded || !paths.settings) return
  await step(() => useAssociations().start(paths))
  // The entry it keeps names the argument a start at login is known by.
  if (launched) await step(() => useLogin().start(paths, launched.argument))
  // Not waited for: its own failures are its own.
  useUpdate()
    .start(paths)
    .catch(() => {})
  await step(() => useWindow().trackWindow())
  await store.lockFolders().catch((error) => logLine(`engine: ${errorText(error)}`))
}

// The step's answer, or null when it failed, which is logged.
async function step<T>(run: () => Promise<T>): Promise<{ value: T } | null> {
  try {
    return { value: await run() }
  } catch (error) {
    logLine(`startup: ${errorText(error)}`)
    return null
  }
}

async function startLog(record: boolean, paths: Paths): Promise<void> {
  const file = await logStart(record, paths.home)
  if (!file) return
  const version = await app_version()
  logLine(
    `${productName} ${version} on ${platform}, ${sayInstall(paths)}, at ${paths.location}, logging to ${file}`,
  )
}

export function runStartup(): Promise<void> {
  return startup().catch((error) => logLine(`startup: ${errorText(error)}`))
}
