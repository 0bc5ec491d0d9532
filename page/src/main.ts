// The page's entry: title, context-menu rule, the app with its stores and router, the engine client, start-up.
import './style.css'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { keepContextMenuToText } from './lib/contextmenu'
import { productName } from './lib/product'
import { makeRouter } from './router'
import { runStartup } from './startup'
import { useIncoming } from './stores/incoming'

document.title = productName
keepContextMenuToText(document)
const pinia = createPinia()
createApp(App).use(pinia).use(makeRouter()).mount('#app')
useIncoming(pinia).start()
void runStartup()
