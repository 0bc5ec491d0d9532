// The page's start-up: how it was launched, where its files are, the settings, the log, the window, and then,
// with a settings file, the page's background duties.
import { errorText } from './lib/errors'
import { productName } from './lib/product'
import { platform } from './lib/words'
import { app_version, login_launch, paths_status } from './native/commands'
import { logLine, logStart } from './native/log'
import { sayInstall } from './settings/paths'
import { useAssociations } from './stores/associations'
import { useLaunch } from './stores/launch'
import { useLogin } from './stores/login'
import { useSettings } from './stores/settings'
import { useUpdate } from './stores/update'
import { useWindow } from './stores/window'

export async function startup(): Promise<void> {
  const store = useSettings()
  const launch = useLaunch()
  launch.set({ login: false, argument: '' })
  let failure: unknown = null
  try {
    launch.set(await login_launch())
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
    await useWindow().placeWindow(launch.login)
  } catch (error) {
    failure = error
  }
  if (failure !== null) throw failure

  const paths = store.paths
  if (!paths?.settings) return
  await useAssociations().start(paths)
  await useLogin().start(paths, launch.argument)
  // Not waited for: its own failures are its own.
  useUpdate()
    .start(paths)
    .catch(() => {})
  await useWindow().trackWindow()
  await store.lockFolders().catch((error) => logLine(`engine: ${errorText(error)}`))
}

export function runStartup(): Promise<void> {
  return startup().catch((error) => logLine(`startup: ${errorText(error)}`))
}
