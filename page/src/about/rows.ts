// The rows of the About view: what the running program is made of, each with its version.
import { productName } from '../lib/product'
import { webViewWords } from '../lib/words'

export interface AboutValues {
  version: string
  pid: number
  enginePid: number
  shellVersion: string
  webViewVersion: string
}

// The engine's ready event, when it has come.
export type Ready = Record<string, unknown> | null

export const emptyAbout: AboutValues = Object.freeze({
  version: '',
  pid: 0,
  enginePid: 0,
  shellVersion: '',
  webViewVersion: '',
})

// A process id only after a text, and only a real one.
export const withPid = (text: string, pid: number) => (text !== '' && pid > 0 ? `${text}, pid ${pid}` : text)

const text = (value: unknown) => (typeof value === 'string' ? value : '')

export function aboutRows(values: AboutValues, ready: Ready): [string, string][] {
  const libtorrent = text(ready?.libtorrent)
  const engine =
    libtorrent !== '' && ready?.webtorrent === true ? `${libtorrent}, with WebTorrent` : libtorrent
  return [
    [productName, withPid(values.version, values.pid)],
    ['libtorrent', withPid(engine, values.enginePid)],
    ['Web view', `${webViewWords.engine} ${values.webViewVersion}, ${webViewWords.host}`],
    ['Python', text(ready?.python)],
    ['Window shell', values.shellVersion],
    ['Vite', __PAGE_TOOLS__.vite],
    ['Vue', __PAGE_TOOLS__.vue],
    ['Tailwind CSS', __PAGE_TOOLS__.tailwindcss],
  ]
}
