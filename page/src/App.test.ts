import { expect, test } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import App from './App.vue'
import { routes } from './router'
import { useAssociations } from './stores/associations'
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

test('the association bar asks while the store holds it up, and its close button takes it down', async () => {
  const shell = installShell()
  const router = createRouter({ history: createMemoryHistory(), routes })
  const root = document.createElement('div')
  const pinia = createPinia()
  createApp(App).use(pinia).use(router).mount(root)
  await router.isReady()
  expect(root.textContent).not.toContain('.torrent')

  const associations = useAssociations(pinia)
  associations.bannerUp = true
  await nextTick()
  const bar = root.querySelector('nav')!.previousElementSibling!
  expect(bar.querySelector('p')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
    'Open .torrent files and magnet: links with quillmar?',
  )
  expect([...bar.querySelectorAll('em')].map((e) => e.textContent)).toEqual(['.torrent', 'magnet:'])
  const buttons = [...bar.querySelectorAll('button')]
  expect(buttons.map((b) => [b.textContent?.trim(), b.getAttribute('aria-label')])).toEqual([
    ['Yes', null],
    ['No', null],
    ['×', 'Close'],
  ])
  buttons[2].click()
  await nextTick()
  expect(root.querySelector('nav')!.previousElementSibling).toBeNull()
  expect(shell.logged()).toEqual(['associations: bar closed'])
})
