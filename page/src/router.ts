import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'
import HomePage from './views/HomePage.vue'

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'home', component: HomePage },
  { path: '/connection', name: 'connection', component: () => import('./views/ConnectionPage.vue') },
  { path: '/settings', name: 'settings', component: () => import('./views/SettingsPage.vue') },
  { path: '/about', name: 'about', component: () => import('./views/AboutPage.vue') },
  { path: '/:rest(.*)', redirect: '/' },
]

export function makeRouter() {
  return createRouter({ history: createWebHashHistory(), routes })
}
