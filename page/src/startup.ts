// The page's start-up: how it was launched, where its files are, the settings, the log, the window.
import { app_version, login_launch, logLine, logStart, paths_status, type Launch } from './lib/commands'
import { errorText } from './lib/bridge'
import { placeWindow } from './lib/place'
import { productName } from './lib/product'
import { platform } from './lib/words'
import { sayInstall, useSettings } from './stores/settings'

export const launch: Launch = { login: false, argument: '' }

export async function startup(): Promise<void> {
  const store = useSettings()
  launch.login = false
  launch.argument = ''
  let failure: unknown = null
  try {
    const answer = await login_launch()
    launch.login = answer.login === true
    launch.argument = answer.argument
    const paths = await paths_status()
    await store.load(paths)
    const file = await logStart(store.settings.log.record, paths.home)
    if (file) {
      const version = await app_version()
      logLine(
        `${productName} ${version} on ${platform}, ${sayInstall(paths)}, at ${paths.location}, logging to ${file}`,
      )
    }
  } catch (error) {
    failure = error
  }
  // The window comes up whatever happened above.
  try {
    await placeWindow(launch.login)
  } catch (error) {
    failure = error
  }
  if (failure !== null) throw failure
}

export function runStartup(): Promise<void> {
  return startup().catch((error) => logLine(`startup: ${errorText(error)}`))
}
