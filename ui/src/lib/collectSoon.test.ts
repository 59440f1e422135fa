import { afterEach, expect, it, vi } from 'vitest'
import { collectSoon } from './collectSoon'

afterEach(() => vi.useRealTimers())

it.each([
  [0, 0],
  [49_999, 0],
  [Number.NaN, 0],
  [50_000, 3 * 4],
  [1_000_000, 3 * 4],
  [2_000_000, 3 * 8],
  [30_000_000, 3 * 16],
])('letting go of %s rows makes %s short-lived buffers', (rows, buffers) => {
  vi.useFakeTimers()
  const made = vi.spyOn(globalThis, 'ArrayBuffer')
  collectSoon(rows)
  vi.runAllTimers()
  expect(made.mock.calls.length).toBe(buffers)
  made.mockRestore()
})
