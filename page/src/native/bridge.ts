// The one road to the native side: the shell's invoke bridge and its event listening.
import { errorText } from '../lib/errors'

export type Handler = (payload: unknown) => void

interface Shell {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>
  // Answers a function that ends the listener.
  listen(event: string, handler: (message: { payload?: unknown }) => void): Promise<() => unknown>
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

// Starts listening without waiting for the shell to confirm; a refusal is dropped. Answers a function that ends
// the listener, which also holds when it is called before the shell has confirmed the listening.
export function listen(event: string, handler: Handler): () => void {
  let ended = false
  const confirmed = shell().listen(event, (message) => {
    if (!ended) handler(message?.payload)
  })
  confirmed.catch(() => {})
  return () => {
    if (ended) return
    ended = true
    confirmed.then((off) => off()).catch(() => {})
  }
}
