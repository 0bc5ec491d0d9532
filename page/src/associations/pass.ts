// The steps of an association pass: the registry writer, the reader of what opens each type, and the rules the
// store reads them by.
import { errorText } from '../lib/errors'
import { productName, shortDescription } from '../lib/product'
import { sayValueName, type RegistryCommands } from '../lib/registry'
import type { Opener } from '../native/types'
import { capabilitiesKey, classes, kinds, registeredKey, type Kind, type Places } from './layout'

// What a pass was given: nothing, the user's answer, or "own" for a yes repeated while others still open types.
export type Given = '' | 'yes' | 'no' | 'ask' | 'own'
export type Opens = Record<string, Opener | null>
type Log = (line: string) => void

const claims = (given: Given, kind: Kind) => given === 'yes' || (given === 'own' && kind.own)

// Writes the registration every pass, claims what the answer claims, and on "no" gives back only what is this
// program's. Answers whether anything changed; a failing command ends the writer there and goes up.
export async function writeAssociations(
  registry: RegistryCommands,
  places: Places,
  given: Given,
  log: Log,
): Promise<boolean> {
  let changed = false
  const set = async (key: string, name: string, data: string) => {
    if (!(await registry.registry_set(key, name, data))) return
    changed = true
    log(`associations: wrote ${key} ${sayValueName(name)} = ${data}`)
  }
  // A read that fails counts as another value.
  const holds = (key: string, want: string) =>
    registry.registry_get('user', key, '').then(
      (value) => value === want,
      () => false,
    )

  for (const kind of kinds.filter(({ scheme }) => !scheme)) {
    const progIdKey = classes(kind.progId)
    const typeKey = classes(kind.name)
    await set(progIdKey, '', kind.typeName)
    await set(`${progIdKey}\\DefaultIcon`, '', places.documentIcon)
    await set(`${progIdKey}\\shell\\open\\command`, '', places.openCommand)
    await set(`${typeKey}\\OpenWithProgids`, kind.progId, '')
    await set(`${places.applicationsKey}\\SupportedTypes`, kind.name, '')
    await set(`${capabilitiesKey}\\FileAssociations`, kind.name, kind.progId)
    if (claims(given, kind)) await set(typeKey, '', kind.progId)
    else if (
      given === 'no' &&
      (await holds(typeKey, kind.progId)) &&
      (await registry.registry_delete(typeKey, ''))
    ) {
      changed = true
      log(`associations: removed ${typeKey} (default)`)
    }
  }
  for (const kind of kinds.filter(({ scheme }) => scheme)) {
    const schemeKey = classes(kind.name)
    const keys = [classes(kind.progId)]
    if (claims(given, kind)) keys.push(schemeKey)
    else if (
      given === 'no' &&
      (await holds(`${schemeKey}\\shell\\open\\command`, places.openCommand)) &&
      (await registry.registry_delete_key(schemeKey))
    ) {
      changed = true
      log(`associations: removed ${schemeKey}`)
    }
    for (const key of keys) {
      await set(key, '', kind.typeName)
      await set(key, 'URL Protocol', '')
      await set(`${key}\\DefaultIcon`, '', places.programIcon)
      await set(`${key}\\shell\\open\\command`, '', places.openCommand)
    }
    await set(`${capabilitiesKey}\\URLAssociations`, kind.name, kind.progId)
  }
  await set(places.applicationsKey, 'FriendlyAppName', productName)
  await set(`${places.applicationsKey}\\shell\\open\\command`, '', places.openCommand)
  await set(capabilitiesKey, 'ApplicationName', productName)
  await set(capabilitiesKey, 'ApplicationDescription', shortDescription)
  await set(registeredKey, productName, capabilitiesKey)
  if (changed) await registry.registry_notify()
  return changed
}

// What opens each of the four; a question that fails leaves its name with nothing and the others are still asked.
export async function readAssociations(registry: RegistryCommands, log: Log): Promise<Opens> {
  const opens: Opens = {}
  for (const { name } of kinds) {
    try {
      opens[name] = await registry.registry_opens(name)
    } catch (error) {
      opens[name] = null
      log(`associations: could not ask what opens ${name}, ${errorText(error)}`)
    }
  }
  return opens
}

export const sayOpens = (opens: Opens) =>
  `associations: opens ${kinds.map(({ name }) => `${name} with ${opens[name]?.executable ?? 'nothing'}`).join(', ')}`

export const allOurs = (opens: Opens, executable: string) =>
  kinds.every(({ name }) => opens[name]?.executable.toLowerCase() === executable.toLowerCase())

export const bannerWanted = (closed: boolean, answer: string, ours: boolean) =>
  !closed && answer !== 'no' && !ours
