// The user's known folders as the shell's path service gives them, or the empty text when it cannot.
import { path_resolve_directory } from './commands'

const documents = 6 as const
const downloads = 7 as const

export const knownDownloadsFolder = () => path_resolve_directory(downloads).catch(() => '')
export const knownDocumentsFolder = () => path_resolve_directory(documents).catch(() => '')
