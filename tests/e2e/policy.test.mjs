// The real program's page in its real window: what the page's policy forbids it.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'

import { launch } from './harness.mjs'

describe('the page in the real window', () => {
  let app
  before(async () => {
    app = await launch()
    await app.execute(`window.violations = []
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective))`)
  })
  after(async () => {
    await app.close()
  })

  test('the policy blocks an inline script, refuses eval and fetches from another origin', async () => {
    const outcome = await app.executeAsync(`const done = arguments[0]
      const inline = document.createElement('script')
      inline.textContent = 'window.inlineRan = true'
      document.head.append(inline)
      let evaluated
      try {
        evaluated = eval('"ran"')
      } catch (e) {
        evaluated = e.name
      }
      fetch('https://example.com/').then(() => 'fetched', (e) => e.name).then((fetched) =>
        done({ inline: window.inlineRan ?? false, evaluated, fetched }))`)
    assert.deepEqual(outcome, { inline: false, evaluated: 'EvalError', fetched: 'TypeError' })
    await app.waitFor(async () => (await app.execute('return violations')).length === 3, 'three violations')
    const directives = (await app.execute('return violations')).map((d) => d.replace(/-(elem|attr)$/, ''))
    assert.deepEqual(directives.sort(), ['connect-src', 'script-src', 'script-src'])
  })
})
