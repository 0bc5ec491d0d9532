import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import type { Plugin } from 'vite'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

const require = createRequire(import.meta.url)
const packageFile = (name: string) => require.resolve(name, { paths: [import.meta.dirname] })

// The seven fonts and their three licences, copied from their npm packages to fixed names under /fonts/.
const fonts: Record<string, string> = {
  'inter-variable.woff2': 'inter-ui/variable/InterVariable.woff2',
  'inter-variable-italic.woff2': 'inter-ui/variable/InterVariable-Italic.woff2',
  'inter-license.txt': 'inter-ui/LICENSE.txt',
  'jura-latin.woff2': '@fontsource-variable/jura/files/jura-latin-wght-normal.woff2',
  'jura-license.txt': '@fontsource-variable/jura/LICENSE',
  'plex-mono-regular.woff2': '@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2',
  'plex-mono-italic.woff2': '@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-italic.woff2',
  'plex-mono-bold.woff2': '@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-700-normal.woff2',
  'plex-mono-bold-italic.woff2': '@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-700-italic.woff2',
  'plex-mono-license.txt': '@fontsource/ibm-plex-mono/LICENSE',
}

function fontFiles(): Plugin {
  return {
    name: 'quillmar-fonts',
    apply: 'build',
    generateBundle() {
      for (const [name, source] of Object.entries(fonts))
        this.emitFile({ type: 'asset', fileName: `fonts/${name}`, source: readFileSync(packageFile(source)) })
    },
  }
}

// Folders to the six script modules: what every module needs is shared (with the stores the views share), each view's
// own logic travels with it, and the key and value table stays apart. The rest (the app shell, its own stores, the
// home view) is the entry module.
const chunks: [string, string][] = [
  ['/node_modules/', 'app'],
  ['plugin-vue:export-helper', 'app'],
  ['commonjsHelpers', 'app'],
  ['/src/config/', 'app'],
  ['/src/native/', 'app'],
  ['/src/lib/', 'app'],
  ['/src/settings/', 'app'],
  ['/src/stores/incoming', 'app'],
  ['/src/stores/settings', 'app'],
  ['/src/stores/associations', 'app'],
  ['/src/stores/login', 'app'],
  ['/src/stores/update', 'app'],
  ['/src/associations/', 'app'],
  ['/src/login/', 'app'],
  ['/src/update/', 'app'],
  ['/src/stores/window', 'app'],
  ['/src/stores/boxes', 'app'],
  ['/src/window/', 'app'],
  ['/src/connection/', 'ConnectionPage'],
  ['/src/views/ConnectionPage.vue', 'ConnectionPage'],
  ['/src/views/SettingsPage.vue', 'SettingsPage'],
  ['/src/components/RadioGroup.vue', 'SettingsPage'],
  ['/src/views/AboutPage.vue', 'AboutPage'],
  ['/src/about/', 'AboutPage'],
  ['/src/components/KeyValues.vue', 'KeyValues'],
]

// The versions the About view names, as installed when the page is built.
const versionOf = (name: string) =>
  (
    JSON.parse(readFileSync(join(import.meta.dirname, 'node_modules', name, 'package.json'), 'utf8')) as {
      version: string
    }
  ).version
const pageTools = { vite: versionOf('vite'), vue: versionOf('vue'), tailwindcss: versionOf('tailwindcss') }

function chunkOf(id: string): string | undefined {
  return chunks.find(([part]) => id.includes(part))?.[1]
}

export default defineConfig({
  plugins: [vue(), tailwindcss(), fontFiles()],
  publicDir: false,
  // The components are all written with their set-up function: the runtime leaves out the options form.
  define: { __PAGE_TOOLS__: JSON.stringify(pageTools), __VUE_OPTIONS_API__: false },
  build: {
    outDir: process.env.QUILLMAR_PAGE_DIST ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: { output: { manualChunks: chunkOf } },
  },
  test: {
    environment: 'happy-dom',
    // The shell presents Windows to the page; the tests see the page as it runs there.
    environmentOptions: {
      happyDOM: {
        settings: {
          navigator: { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15' },
        },
      },
    },
    include: ['src/**/*.test.ts'],
  },
})
