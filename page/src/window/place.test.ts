import { describe, expect, test } from 'vitest'
import { factorySettings, type Settings } from '../settings/schema'
import type { Monitor } from '../native/types'
import { freshOn, placeOf, restoredAmong, screenOf } from './place'

const monitor = (x: number, y: number, width: number, height: number, scaleFactor = 1): Monitor => ({
  name: '',
  scaleFactor,
  position: { x, y },
  size: { width, height },
})

// A random source that answers the given numbers in turn.
const draws =
  (...values: number[]) =>
  () =>
    values.shift()!

const justBelowOne = 1 - Number.EPSILON

describe('screenOf', () => {
  test.each([
    ['a plain screen', monitor(0, 0, 1920, 1080), [0, 0, 1920, 1080, 100]],
    ['125 % left of the primary', monitor(-2560, 0, 2560, 1440, 1.25), [-2048, 0, 2048, 1152, 125]],
    ['150 % with a fraction', monitor(0, 0, 1366, 768, 1.5), [0, 0, 911, 512, 150]],
    ['halves go up, also below zero', monitor(-1, 3, 1365, 769, 2), [0, 2, 683, 385, 200]],
  ])('%s', (_, given, [x, y, width, height, scale]) => {
    expect(screenOf(given)).toEqual({ x, y, width, height, scale })
  })

  test('no negative zero reaches the record', () => {
    expect(Object.is(screenOf(monitor(-1, -1, 2, 2, 2)).x, 0)).toBe(true)
  })
})

describe('freshOn', () => {
  test.each([
    ['1920 × 1080, first draws', monitor(0, 0, 1920, 1080), [0, 0], [240, 135, 1200, 540]],
    [
      '1920 × 1080, last draws',
      monitor(0, 0, 1920, 1080),
      [justBelowOne, justBelowOne],
      [480, 405, 1200, 540],
    ],
    ['x draws first, then y', monitor(0, 0, 1920, 1080), [0, justBelowOne], [240, 405, 1200, 540]],
    ['a wide screen: three times the height', monitor(0, 0, 5120, 1440), [0, 0], [640, 180, 2160, 720]],
    ['a half height rounds up', monitor(0, 0, 1280, 1081), [0, 0], [160, 135, 800, 541]],
    ['200 % right of another', monitor(3840, 0, 3840, 2160, 2), [0.5, 0.5], [1920 + 360, 270, 1200, 540]],
    ['the default screen, first draws', null, [0, 0], [160, 100, 800, 400]],
    ['the default screen, last draws', null, [justBelowOne, justBelowOne], [320, 300, 800, 400]],
  ])('%s', (_, primary, random, [x, y, width, height]) => {
    const fresh = freshOn(primary, draws(...random))
    expect(fresh.place).toEqual({ x, y, width, height })
    expect(fresh.monitor).toBe(primary)
  })
})

describe('restoredAmong', () => {
  const primary = monitor(0, 0, 1920, 1080)
  const left = monitor(-1280, 0, 1280, 1024)
  const settingsWith = (window: Partial<Settings['window']>, screen: Partial<Settings['screen']>) => {
    const settings = factorySettings()
    Object.assign(settings.window, window)
    Object.assign(settings.screen, screen)
    return settings
  }
  const onPrimary = { x: 0, y: 0, width: 1920, height: 1080, scale: 100 }
  const onLeft = { x: -1280, y: 0, width: 1280, height: 1024, scale: 100 }

  test.each([
    ['nothing recorded', {}, {}, false],
    ['no height recorded', { x: 10, y: 10, width: 800 }, onPrimary, false],
    ['a negative width', { width: -800, height: 600 }, onPrimary, false],
    ['the same screen', { x: 100, y: 50, width: 800, height: 600 }, onPrimary, primary],
    [
      'the screen now at 125 %',
      { x: 100, y: 50, width: 800, height: 600 },
      { ...onPrimary, scale: 125 },
      false,
    ],
    ['another resolution', { x: 100, y: 50, width: 800, height: 600 }, { ...onPrimary, width: 2560 }, false],
    ['a monitor left of the primary', { x: -1000, y: 20, width: 800, height: 600 }, onLeft, left],
    ['partly off its screen', { x: 1800, y: 1000, width: 800, height: 600 }, onPrimary, primary],
    ['wholly right of its screen', { x: 1920, y: 50, width: 800, height: 600 }, onPrimary, false],
    ['wholly above its screen', { x: 100, y: -600, width: 800, height: 600 }, onPrimary, false],
    ['far off, hand-edited', { x: 90000, y: 90000, width: 800, height: 600 }, onPrimary, false],
    ['a width no screen has', { x: 0, y: 0, width: 2000000, height: 600 }, onPrimary, false],
    ['a height no screen has', { x: 0, y: 0, width: 800, height: 1e300 }, onPrimary, false],
    ['as wide as both screens', { x: -1280, y: 0, width: 3200, height: 1080 }, onPrimary, primary],
    ['wider than both screens', { x: -1280, y: 0, width: 3201, height: 600 }, onPrimary, false],
    ['taller than both screens', { x: 0, y: 0, width: 800, height: 1081 }, onPrimary, false],
    ['an infinite width', { x: 0, y: 0, width: Infinity, height: 600 }, onPrimary, false],
    ['a position that is no number', { x: NaN, y: 0, width: 800, height: 600 }, onPrimary, false],
    ['a position without end', { x: 0, y: -Infinity, width: 800, height: 600 }, onPrimary, false],
  ])('%s', (_, window: Partial<Settings['window']>, screen, want) => {
    const found = restoredAmong(settingsWith(window, screen), [primary, left])
    if (want === false) return expect(found).toBe(false)
    expect(found).toEqual({ place: window, monitor: want })
  })
})

test('placeOf turns physical pixels into CSS pixels, halves going up', () => {
  expect(placeOf({ x: -3, y: 5 }, { width: 1201, height: 541 }, 2)).toEqual({
    x: -1,
    y: 3,
    width: 601,
    height: 271,
  })
  expect(placeOf({ x: 150, y: 75 }, { width: 1500, height: 750 }, 1.25)).toEqual({
    x: 120,
    y: 60,
    width: 1200,
    height: 600,
  })
})
