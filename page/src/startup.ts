// The page's start-up: how it was launched, where its files are, the settings, the log, the window, and then,
// with a settings file, the page's background duties.
import { errorText } from './lib/errors'
import { productName } from './lib/product'
import { platform } from './lib/words'
import { app_version, login_launch, paths_status } from './native/commands'
import { logFolder, logLine, logStart } from './native/log'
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
  // Both are asked at once, as the first render of the home view holds up their answers; each is taken, and a
  // failure logged, in turn.
  const launching = step(login_launch)
  const locating = asked(paths_status)
  const launched = (await launching)?.value
  if (launched) launch.set(launched)
  const paths = (await step(locating))?.value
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

// Asks now and answers a step that gives the answer, or throws its failure, only when it is taken, so a failure
// is never left unhandled meanwhile.
function asked<T>(run: () => Promise<T>): () => Promise<T> {
  const settled = run().then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  )
  return async () => {
    const answer = await settled
    if ('error' in answer) throw answer.error
    return answer.value
  }
}

async function startLog(record: boolean, paths: Paths): Promise<void> {
  const starting = logStart(record, paths.home)
  // A log that will be written wants the version for its first line: asked beside the log's start.
  const version = logFolder(record, paths.home) ? asked(app_version) : app_version
  const file = await starting
  if (!file) return
  logLine(
    `${productName} ${await version()} on ${platform}, ${sayInstall(paths)}, at ${paths.location}, logging to ${file}`,
  )
}

export function runStartup(): Promise<void> {
  return startup().catch((error) => logLine(`startup: ${errorText(error)}`))
}
