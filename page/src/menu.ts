// What the page does with each "menu" event from the native side.
import type { Router } from 'vue-router'
import { process_open } from './native/commands'
import { helpAddress } from './lib/product'
import { boxes, useBoxes } from './stores/boxes'

export async function onMenu(router: Router, payload: unknown): Promise<void> {
  switch (payload) {
    case 'help':
      await process_open(`https://${helpAddress}`).catch(() => {})
      return
    case 'open':
      await router.push({ name: 'home' })
      await useBoxes().runBox('File, Open\u2026', boxes[0])
      return
    default:
      // Any other word names a route; one the router does not know changes nothing.
      if (typeof payload === 'string' && router.hasRoute(payload)) await router.push({ name: payload })
  }
}
