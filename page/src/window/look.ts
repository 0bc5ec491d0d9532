// The window's theme and the page's typeface, as the appearance settings name them.

// "system" clears the window's own theme, so it follows the system's.
export function themeOf(mode: string): 'light' | 'dark' | null {
  return mode === 'light' || mode === 'dark' ? mode : null
}

// The embedded faces a font setting needs loaded before the page switches to it.
export function facesOf(font: string): string[] {
  if (font === 'inter') return ['Inter', 'IBM Plex Mono']
  if (font === 'verdana') return ['IBM Plex Mono']
  return []
}
