// The browser's own menu shows only where text is edited.
export function keepContextMenuToText(doc: Document): void {
  doc.addEventListener('contextmenu', (event) => {
    const target = event.target
    if (!(target instanceof Element && target.closest('input, textarea, [contenteditable]')))
      event.preventDefault()
  })
}
