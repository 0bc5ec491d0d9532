// Error texts as the page handles them: the native side rejects with plain texts, page code may throw errors.

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

// The system's file-not-found error, the one failure the page reads the words of.
export function isNotFound(error: unknown): boolean {
  return errorText(error).endsWith('(os error 2)')
}
