// The page's layers: pure modules import neither Vue nor the wire (records of the wire's answers aside), and the
// wire imports nothing above it.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { expect, test } from 'vitest'

const root = import.meta.dirname
const sources = (folder: string): string[] =>
  (existsSync(join(root, folder))
    ? readdirSync(join(root, folder), { recursive: true, encoding: 'utf8' })
    : []
  )
    .filter((name) => /\.(ts|vue)$/.test(name) && !name.endsWith('.test.ts'))
    .map((name) => join(folder, name))

// Each import of a file with whether it is type-only, the path resolved from the page's src folder.
function imports(file: string): { target: string; typeOnly: boolean }[] {
  const text = readFileSync(join(root, file), 'utf8')
  return [...text.matchAll(/^import\s+(type\s+)?(?:[^'"]*?\s+from\s+)?['"]([^'"]+)['"]/gm)].map((m) => ({
    typeOnly: m[1] !== undefined,
    target: m[2].startsWith('.') ? relative(root, join(root, file, '..', m[2])) : m[2],
  }))
}

const framework = /^(vue|pinia|vue-router)$/

test.each(['lib', 'settings', 'connection', 'window', 'associations', 'login', 'update', 'about'])(
  'the pure modules of %s/ import neither Vue nor the wire',
  (folder) => {
    for (const file of sources(folder))
      for (const { target, typeOnly } of imports(file)) {
        expect(framework.test(target) || target.endsWith('.vue'), `${file} imports ${target}`).toBe(false)
        expect(target.startsWith('stores/') || target.startsWith('views/'), `${file} imports ${target}`).toBe(
          false,
        )
        if (target.startsWith('native/')) expect(typeOnly, `${file} imports ${target}`).toBe(true)
      }
  },
)

test('the wire imports only itself and the pure utilities', () => {
  for (const file of sources('native'))
    for (const { target } of imports(file))
      expect(/^(native|lib)\//.test(target), `${file} imports ${target}`).toBe(true)
})
