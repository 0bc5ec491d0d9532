import { expect, test } from 'vitest'
import { installShell, refuse } from '../testing/fakeShell'
import { knownDocumentsFolder, knownDownloadsFolder } from './known'

test('the known folders come from the path service, and are empty when it fails', async () => {
  const shell = installShell({
    'plugin:path|resolve_directory': ({ directory }: Record<string, unknown>) =>
      directory === 7 ? '/home/ana/Downloads' : '/home/ana/Documents',
  })
  expect([await knownDownloadsFolder(), await knownDocumentsFolder()]).toEqual([
    '/home/ana/Downloads',
    '/home/ana/Documents',
  ])
  expect(shell.calls.map(([, args]) => args)).toEqual([{ directory: 7 }, { directory: 6 }])
  installShell({ 'plugin:path|resolve_directory': refuse('unknown path') })
  expect([await knownDownloadsFolder(), await knownDocumentsFolder()]).toEqual(['', ''])
})
