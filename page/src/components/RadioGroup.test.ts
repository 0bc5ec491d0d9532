import { expect, test } from 'vitest'
import { createApp, h, nextTick, ref, type Component } from 'vue'
import RadioGroup from './RadioGroup.vue'

test('a group shows what its owner holds, not what was clicked, and two groups never share buttons', async () => {
  const chosen = ref('a')
  const asked: string[] = []
  const root = document.createElement('div')
  document.body.append(root)
  const group = () =>
    h(
      RadioGroup as Component,
      {
        choices: [
          ['a', 'A'],
          ['b', 'B'],
        ],
        chosen: chosen.value,
        onChoose: (value: string) => asked.push(value),
      },
      { default: () => 'Legend' },
    )
  createApp({ render: () => [group(), group()] }).mount(root)
  const inputs = [...root.querySelectorAll('input')]
  expect(new Set(inputs.map((i) => i.name)).size).toBe(2)
  expect(root.querySelector('label')!.textContent).toBe(' A')

  // The owner refuses: the group stays on its value.
  inputs[1].click()
  await nextTick()
  await nextTick()
  expect(asked).toEqual(['b'])
  expect(inputs.map((i) => i.checked)).toEqual([true, false, true, false])

  // The owner takes it: the group follows.
  chosen.value = 'b'
  await nextTick()
  expect(inputs.map((i) => i.checked)).toEqual([false, true, false, true])
  root.remove()
})
