// The launch record: how the program was started, as login_launch told the start-up.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { Launch } from '../native/types'

export const useLaunch = defineStore('launch', () => {
  const login = ref(false)
  const argument = ref('')

  function set(record: Launch): void {
    login.value = record.login === true
    argument.value = record.argument
  }

  return { login, argument, set }
})
