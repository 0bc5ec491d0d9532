// The settings record and its factory values.

export function factorySettings() {
  return { log: { record: false } }
}

export type Settings = ReturnType<typeof factorySettings>
