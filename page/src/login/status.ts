// The start-at-login entry: where it lives, what it reads as, and the one registry step a choice takes.
import { productName } from '../lib/product'
import type { RegistryCommands } from '../lib/registry'

// Empty while unknown: no read has answered yet, or the last one failed.
export type LoginStatus = '' | 'absent' | 'on' | 'off'

export const runKey = 'Software\\Microsoft\\Windows\\CurrentVersion\\Run'
// The system keeps this value; the page only reads it.
export const approvalKey = 'Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run'

// Both what is written and what a read expects, to the character.
export const entryText = (executable: string, argument: string) => `"${executable}" ${argument}`

export async function loginStatus(registry: RegistryCommands, entry: string): Promise<LoginStatus> {
  if ((await registry.registry_get('user', runKey, productName)) !== entry) return 'absent'
  const approval = await registry.registry_get_binary('user', approvalKey, productName)
  return approval !== null && approval.length > 0 && (approval[0] & 1) === 1 ? 'off' : 'on'
}

export const differs = (installed: boolean, pending: number, status: LoginStatus, wanted: boolean) =>
  installed && pending === 0 && status !== '' && wanted !== (status === 'on')

// A yes writes the entry only where there is none of ours; a no removes whatever is there unless it reads as
// absent, so an entry switched off by the system stays off and another program's text is left alone.
export async function applyChoice(
  registry: RegistryCommands,
  yes: boolean,
  status: LoginStatus,
  entry: string,
  log: (line: string) => void,
): Promise<void> {
  if (yes && status === 'absent') {
    await registry.registry_set(runKey, productName, entry)
    log('login: wrote the entry')
  } else if (!yes && status !== 'absent') {
    if (await registry.registry_delete(runKey, productName)) log('login: removed the entry')
  }
}
