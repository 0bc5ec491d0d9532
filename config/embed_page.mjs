// Turns a built page folder into the C++ table of embedded page files:
//   node embed_page.mjs DIST_DIR OUT_CPP FUNCTION_NAME [HEADER]
// Each file is kept as one brotli stream; every .js file gets "'sha256-{base64}'" of its plain bytes, and every
// .html file the hashes of the scripts written inside it.
import { createHash } from 'node:crypto'
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { join, relative, sep } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const [dist, out, fn, header] = process.argv.slice(2)
if (!dist || !out || !fn) {
  console.error('usage: embed_page.mjs DIST_DIR OUT_CPP FUNCTION_NAME [HEADER]')
  process.exit(2)
}

function walk(dir) {
  return readdirSync(dir)
    .sort()
    .flatMap((name) => {
      const path = join(dir, name)
      return statSync(path).isDirectory() ? walk(path) : [path]
    })
}

const hash = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`
const cstr = (s) => JSON.stringify(s) // JSON string escapes are valid C++ for the ASCII keys and hashes

const files = walk(dist).map((path) => ({
  key: '/' + relative(dist, path).split(sep).join('/'),
  plain: readFileSync(path),
}))
if (!files.some((f) => f.key === '/index.html')) {
  console.error(`${dist} has no index.html`)
  process.exit(1)
}

let cpp = `// Generated from the built page; do not edit.\n#include "shell/page.hpp"\n${header ? `#include "${header}"\n` : ''}\nnamespace {\n\n`
files.forEach((f, i) => {
  const packed = brotliCompressSync(f.plain, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } })
  const bytes = []
  for (let k = 0; k < packed.length; k++) bytes.push(packed[k])
  cpp += `constexpr unsigned char kFile${i}[] = {`
  for (let k = 0; k < bytes.length; k += 32) cpp += '\n  ' + bytes.slice(k, k + 32).join(',') + ','
  cpp += `\n};\n`
})
cpp += `\nconst shell::PageFile kFiles[] = {\n`
files.forEach((f, i) => (cpp += `    {${cstr(f.key)}, {kFile${i}, sizeof kFile${i}}},\n`))
cpp += `};\n\n`

const scripts = files.filter((f) => f.key.endsWith('.js')).map((f) => hash(f.plain))
if (scripts.length) cpp += `constexpr std::string_view kScriptHashes[] = {${scripts.map(cstr).join(', ')}};\n`

const htmls = files.filter((f) => f.key.endsWith('.html'))
const inlineOf = htmls.map((f) => {
  const found = []
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi
  for (let m; (m = re.exec(f.plain.toString('utf8')));)
    if (!/\bsrc\s*=/i.test(m[1])) found.push(hash(Buffer.from(m[2], 'utf8')))
  return found
})
inlineOf.forEach((list, i) => {
  if (list.length) cpp += `constexpr std::string_view kInline${i}[] = {${list.map(cstr).join(', ')}};\n`
})
cpp += `const shell::InlineHashes kInline[] = {\n`
htmls.forEach((f, i) => (cpp += `    {${cstr(f.key)}, ${inlineOf[i].length ? `kInline${i}` : '{}'}},\n`))
cpp += `};\n\n}  // namespace\n\n`
cpp += `const shell::PageFiles& ${fn}() {\n`
cpp += `  static const shell::PageFiles files{kFiles, ${scripts.length ? 'kScriptHashes' : '{}'}, kInline};\n  return files;\n}\n`
writeFileSync(out, cpp)
