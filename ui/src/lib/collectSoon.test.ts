import { afterEach, expect, it, vi } from 'vitest'
import { collectSoon } from './collectSoon'

afterEach(() => vi.useRealTimers())

it.each([
  [0, 0],
  [49_999, 0],
  [Number.NaN, 0],
  [50_000, 3],
  [3_000_000, 3],
])('letting go of %s rows asks for %s collections', (rows, rounds) => {
  vi.useFakeTimers()
  const made = vi.spyOn(globalThis, 'ArrayBuffer')
  collectSoon(rows)
  vi.runAllTimers()
  expect(made.mock.calls.length).toBe(rounds * 4)
  made.mockRestore()
})
