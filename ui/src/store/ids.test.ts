import { expect, it } from 'vitest'
import { newUuid, shortId } from './ids'

it('newUuid gives distinct version-4 UUIDs in lower case', () => {
  const ids = new Set(Array.from({ length: 200 }, newUuid))
  expect(ids.size).toBe(200)
  for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
})

it.each([
  { fraction: 0.123456789, want: (0.123456789).toString(36).substring(7) },
  { fraction: 0.5, want: '' },
])('shortId of $fraction drops the first seven characters', ({ fraction, want }) => {
  expect(shortId(() => fraction)).toBe(want)
})

it('shortId is short lower-case base 36', () => {
  for (let i = 0; i < 100; i++) expect(shortId()).toMatch(/^[0-9a-z]*$/)
})
