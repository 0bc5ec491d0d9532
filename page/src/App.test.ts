import { expect, test } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from './App.vue'
import { routes } from './router'
import { installShell } from './testing/fakeShell'

test('the frame shows the navigation and follows the menu event', async () => {
  const shell = installShell()
  const router = createRouter({ history: createMemoryHistory(), routes })
  const root = document.createElement('div')
  createApp(App).use(createPinia()).use(router).mount(root)
  await router.isReady()

  const links = () => [...root.querySelectorAll('nav a')]
  expect(links().map((a) => a.textContent?.trim())).toEqual(['Home', 'Connection', 'Options', 'About'])

  const moved = new Promise((done) => router.afterEach(done))
  shell.emit('menu', 'about')
  await moved
  await nextTick()
  expect(router.currentRoute.value.name).toBe('about')
  const bold = links().filter((a) => a.classList.contains('font-bold'))
  expect(bold.map((a) => a.textContent?.trim())).toEqual(['About'])
})
