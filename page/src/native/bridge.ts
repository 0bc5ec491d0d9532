// The one road to the native side: the shell's invoke bridge and its event listening.
import { errorText } from '../lib/errors'

export type Handler = (payload: unknown) => void

interface Shell {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (message: { payload?: unknown }) => void): Promise<unknown>
}

function shell(): Shell {
  const found = (globalThis as { __shell?: Shell }).__shell
  if (!found) throw new Error('the shell bridge is not here')
  return found
}

// Rejects with the native side's error text, never with a wrapped error object.
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await shell().invoke(name, args)) as T
  } catch (error) {
    throw errorText(error)
  }
}

// Starts listening without waiting for the shell to confirm; a refusal is dropped.
export function listen(event: string, handler: Handler): void {
  shell()
    .listen(event, (message) => handler(message?.payload))
    .catch(() => {})
}
