// The registry commands as the stores hand them to the pure steps that read and write the registry, so those
// steps run the same over the wire and over a test's registry.
import type { Opener } from '../native/types'

export interface RegistryCommands {
  registry_get(root: string, key: string, name: string): Promise<string | null>
  registry_get_binary(root: string, key: string, name: string): Promise<number[] | null>
  registry_set(key: string, name: string, value: string): Promise<boolean>
  registry_delete(key: string, name: string): Promise<boolean>
  registry_delete_key(key: string): Promise<boolean>
  registry_notify(): Promise<null>
  registry_opens(name: string): Promise<Opener | null>
}

// A value's name as the log writes it.
export const sayValueName = (name: string) => name || '(default)'
