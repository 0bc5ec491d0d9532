import { expect, test } from 'vitest'
import { facesOf } from './look'

test.each([
  ['system', []],
  ['inter', ['Inter', 'IBM Plex Mono']],
  ['verdana', ['IBM Plex Mono']],
])('the font %s loads the embedded faces %j', (font, faces) => {
  expect(facesOf(font)).toEqual(faces)
})
