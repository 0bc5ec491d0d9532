import { expect, test } from 'vitest'
import { keepContextMenuToText } from './contextmenu'

test('the context menu is left to the web view only inside text fields and editable elements', () => {
  document.body.innerHTML = `
    <button id="button">b</button><p id="plain">text</p>
    <input id="input"><textarea id="area"></textarea>
    <div contenteditable="true"><span id="inside">x</span></div>`
  keepContextMenuToText(document)
  const cases: [string, boolean][] = [
    ['button', true],
    ['plain', true],
    ['input', false],
    ['area', false],
    ['inside', false],
  ]
  for (const [id, suppressed] of cases) {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.getElementById(id)!.dispatchEvent(event)
    expect(event.defaultPrevented, id).toBe(suppressed)
  }
})
