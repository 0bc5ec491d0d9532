// A stand-in for the shell's bridge: records every call and answers from a table of handlers.
type Listener = (message: { event: string; id: number; payload: unknown }) => void

export type Answer = (args: Record<string, unknown>) => unknown

export interface FakeShell {
  calls: [string, Record<string, unknown>][]
  handlers: Map<string, Listener[]>
  names(): string[]
  logged(): string[]
  emit(event: string, payload: unknown): void
}

// A handler that throws makes the invoke reject with what it threw, as the native side's error text does.
export function installShell(answers: Record<string, Answer | unknown> = {}): FakeShell {
  const fake: FakeShell = {
    calls: [],
    handlers: new Map(),
    names: () => fake.calls.map(([name]) => name),
    logged: () => fake.calls.filter(([name]) => name === 'log_line').map(([, args]) => String(args.text)),
    emit: (event, payload) => fake.handlers.get(event)?.forEach((h) => h({ event, id: 1, payload })),
  }
  ;(globalThis as Record<string, unknown>).__shell = {
    invoke(name: string, args: Record<string, unknown>) {
      fake.calls.push([name, args])
      const answer = answers[name]
      try {
        return Promise.resolve(typeof answer === 'function' ? (answer as Answer)(args) : (answer ?? null))
      } catch (error) {
        return Promise.reject(error)
      }
    },
    listen(event: string, handler: Listener) {
      fake.handlers.set(event, [...(fake.handlers.get(event) ?? []), handler])
      const off = () => fake.handlers.set(event, fake.handlers.get(event)?.filter((h) => h !== handler) ?? [])
      return Promise.resolve(off)
    },
  }
  return fake
}

export function refuse(text: string): Answer {
  return () => {
    throw text
  }
}
