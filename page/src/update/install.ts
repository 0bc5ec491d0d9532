// The work of an install once the sidecar has named a newer version: room, the download, its hash, the start.
import { errorText } from '../lib/errors'
import { spaceOutcome } from './plan'
import { installerAddress, updateLimit, updateSeconds } from './sidecar'

export interface InstallCommands {
  disk_rmtree(path: string): Promise<null>
  disk_space(path: string): Promise<number>
  disk_mkdir(path: string): Promise<null>
  net_get(url: string, limit: number, seconds: number, save?: string | null): Promise<string>
  disk_allow_run(path: string, sha256: string): Promise<null>
  process_start(program: string, args: string[]): Promise<null>
}

export interface InstallPlaces {
  data: string
  work: string
  download: string
}

// Answers the outcome of the step that failed, or the empty text once the installer has been started. Only a file
// whose SHA-256 is the sidecar's is made startable, and any failure removes the work folder with what is in it.
export async function installFound(
  commands: InstallCommands,
  { data, work, download }: InstallPlaces,
  sha256: string,
  log: (line: string) => void,
): Promise<string> {
  const steps = async () => {
    await commands.disk_rmtree(work).catch(() => {})
    const short = spaceOutcome(await commands.disk_space(data))
    if (short) return short
    await commands.disk_mkdir(work)
    log(`update: downloading ${installerAddress} to ${download}`)
    const hash = await commands.net_get(installerAddress, updateLimit, updateSeconds, download)
    if (hash !== sha256) return 'the download is not the file the sidecar describes'
    log(`update: starting ${download}, which asks this copy to exit`)
    await commands.disk_allow_run(download, sha256)
    await commands.process_start(download, [])
    return ''
  }
  const outcome = await steps().catch(errorText)
  if (outcome) await commands.disk_rmtree(work).catch(() => {})
  return outcome
}
