// Loads the page's own modules in node through Vite, as the page's benchmarks need them.
import { createRequire } from 'node:module'
import { join } from 'node:path'

const page = join(import.meta.dirname, '..', 'page')

// Hands `use` a loader of page modules by their path under page/, and closes the server after.
export async function withPageModules(use) {
  const { createServer } = await import(createRequire(join(page, 'package.json')).resolve('vite'))
  const server = await createServer({
    root: page,
    configFile: join(page, 'vite.config.ts'),
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, watch: null },
  })
  try {
    await use((path) => server.ssrLoadModule(path))
  } finally {
    await server.close()
  }
}
