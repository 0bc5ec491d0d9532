// Checks a built page folder: exactly the eighteen files, and the entry document and every import naming
// files that are there.   node check-dist.mjs DIST_DIR
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'

const dist = process.argv[2]
const walk = (dir) =>
  readdirSync(dir).flatMap((name) =>
    statSync(join(dir, name)).isDirectory() ? walk(join(dir, name)) : [join(dir, name)],
  )
const keys = walk(dist).map((path) => '/' + relative(dist, path))
const problems = []
const tag = '[A-Za-z0-9_-]{8}'
const shapes = [
  '/index.html',
  ...['index', 'app', 'ConnectionPage', 'SettingsPage', 'AboutPage', 'KeyValues'].map(
    (n) => `/assets/${n}-${tag}\\.js`,
  ),
  `/assets/index-${tag}\\.css`,
  ...['inter-variable', 'inter-variable-italic', 'jura-latin'].map((n) => `/fonts/${n}\\.woff2`),
  ...['regular', 'italic', 'bold', 'bold-italic'].map((n) => `/fonts/plex-mono-${n}\\.woff2`),
  ...['inter', 'jura', 'plex-mono'].map((n) => `/fonts/${n}-license\\.txt`),
]
const named = {}
for (const shape of shapes) {
  const found = keys.filter((k) => new RegExp(`^${shape}$`).test(k))
  if (found.length !== 1) problems.push(`${found.length} files match ${shape}`)
  named[shape] = found[0]
}
if (keys.length !== 18) problems.push(`${keys.length} files, not 18: ${keys.sort().join(' ')}`)

const html = readFileSync(join(dist, 'index.html'), 'utf8')
const entry = keys.find((k) => /^\/assets\/index-.*\.js$/.test(k))
const app = keys.find((k) => /^\/assets\/app-.*\.js$/.test(k))
const css = keys.find((k) => k.endsWith('.css'))
const head = [...html.matchAll(/<(script|link)\b[^>]*>/g)].map((m) => m[0])
const want = [
  `<script type="module" crossorigin src="${entry}">`,
  `<link rel="modulepreload" crossorigin href="${app}">`,
  `<link rel="stylesheet" crossorigin href="${css}">`,
]
if (JSON.stringify(head) !== JSON.stringify(want)) problems.push(`the entry document links ${head.join(' ')}`)
if (/<title|<style|<script(?![^>]*\bsrc=)/.test(html))
  problems.push('the entry document holds a title, style or inline script')
if (!/<html lang="en">/.test(html) || !/<div id="app"><\/div>/.test(html))
  problems.push('the entry document lacks its frame')

for (const key of keys.filter((k) => k.endsWith('.js'))) {
  const text = readFileSync(join(dist, key), 'utf8')
  const targets = [
    ...[...text.matchAll(/from\s*"\.\/([^"]+)"/g)].map((m) => '/assets/' + m[1]),
    ...[...text.matchAll(/import\("\.\/([^"]+)"\)/g)].map((m) => '/assets/' + m[1]),
    ...[...text.matchAll(/"(assets\/[^"]+\.(?:js|css))"/g)].map((m) => '/' + m[1]),
  ]
  for (const target of targets)
    if (!keys.includes(target)) problems.push(`${key} names ${target}, which is not there`)
}

if (problems.length) {
  console.error(problems.join('\n'))
  process.exit(1)
}
console.log(`${dist}: 18 files, every name in place`)
