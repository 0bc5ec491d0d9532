// The engine client: polls the engine's lines and the arrivals, hands events to listeners, sends commands.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { errorText } from '../lib/errors'
import { engine_send, engine_take, instance_take } from '../native/commands'
import { logLine } from '../native/log'
import type { Arrival } from '../native/types'

export const POLL_MS = 250
export const ARRIVALS_KEPT = 100

export type EngineEvent = Record<string, unknown> & { event?: unknown }
export type Listener = (event: EngineEvent) => void

// Lines to the engine: `command` first, then the fields in the order the protocol gives.
export type EngineCommand =
  | { command: 'folders'; folders: string[] }
  | { command: 'read'; path: string }
  | { command: 'session'; port: number }
  | { command: 'add'; path: string }
  | { command: 'stats' | 'tables' | 'poll' | 'stop' }

function parseEvent(line: string): EngineEvent | null {
  try {
    const value: unknown = JSON.parse(line)
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as EngineEvent)
      : null
  } catch {
    return null
  }
}

const text = (value: unknown) => (typeof value === 'string' ? value : String(value ?? ''))

function logEvent(event: EngineEvent): void {
  switch (event.event) {
    case 'ready': {
      const paths = event.paths as { data?: unknown } | undefined
      const data = paths && typeof paths === 'object' && paths.data ? text(paths.data) : 'none'
      logLine(
        `engine: ready, libtorrent ${text(event.libtorrent)}, WebTorrent ${event.webtorrent === true ? 'on' : 'off'}, ` +
          `Python ${text(event.python)}, data folder ${data}`,
      )
      break
    }
    case 'folders': {
      const folders = Array.isArray(event.folders) ? event.folders.map(text) : []
      logLine(`engine: has the folders ${folders.length ? folders.join(', ') : 'none'}`)
      break
    }
    case 'error':
      logLine(
        'command' in event
          ? `engine: error, ${text(event.message)}, ${JSON.stringify(event.command)}`
          : `engine: error, ${text(event.message)}`,
      )
      break
  }
}

export const useIncoming = defineStore('incoming', () => {
  const ready = shallowRef<EngineEvent | null>(null)
  const arrivals = ref<Arrival[]>([])
  const listeners: Listener[] = []
  let timer: ReturnType<typeof setInterval> | undefined

  function listen(listener: Listener): void {
    listeners.push(listener)
  }

  function send(command: EngineCommand): Promise<null> {
    return engine_send(JSON.stringify(command))
  }

  function handle(event: EngineEvent): void {
    for (const listener of listeners) {
      try {
        listener(event)
      } catch (error) {
        logLine(`engine: a listener failed on a ${text(event.event)} event, ${errorText(error)}`)
      }
    }
    if (event.event === 'ready') ready.value = event
    logEvent(event)
  }

  async function take(): Promise<void> {
    try {
      const lines = await engine_take()
      if (lines.dropped) logLine(`engine: ${lines.dropped} lines dropped because the page fell behind`)
      for (const line of lines.items) {
        const event = parseEvent(line)
        if (event) handle(event)
      }
      const taken = await instance_take()
      if (taken.dropped) logLine(`arrivals: ${taken.dropped} dropped because the page fell behind`)
      if (taken.items.length) arrivals.value = [...arrivals.value, ...taken.items].slice(-ARRIVALS_KEPT)
    } catch {
      // A refused take is dropped; the next one comes at its time.
    }
  }

  function start(): void {
    if (timer !== undefined) return
    void take()
    timer = setInterval(() => void take(), POLL_MS)
  }

  return { ready, arrivals, listen, send, start, take }
})
