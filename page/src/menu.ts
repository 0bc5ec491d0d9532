// What the page does with each "menu" event from the native side.
import type { Router } from 'vue-router'
import { process_open } from './lib/commands'
import { helpAddress } from './lib/product'

export async function onMenu(router: Router, payload: unknown): Promise<void> {
  switch (payload) {
    case 'help':
      await process_open(`https://${helpAddress}`).catch(() => {})
      return
    case 'open':
      await router.push({ name: 'home' })
      return
    default:
      if (typeof payload === 'string') await router.push({ name: payload }).catch(() => {})
  }
}
