// The names inside a download folder: the hidden subfolder that keeps the session data, and its lock file.
import { packageName } from '../lib/product'

export const subfolderName = `.${packageName}`
export const lockFileName = `${packageName}.lock`

export function separatorOf(path: string): string {
  return path.includes('\\') ? '\\' : '/'
}

export function subfolderOf(folder: string): string {
  return `${folder}${separatorOf(folder)}${subfolderName}`
}

export function lockFileOf(folder: string): string {
  return `${subfolderOf(folder)}${separatorOf(folder)}${lockFileName}`
}
