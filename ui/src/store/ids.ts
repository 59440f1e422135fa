// The two kinds of random identifier.

// A random version-4 UUID, 36 lower-case characters, from the cryptographic random source.
export function newUuid(): string {
  const b = new Uint8Array(16)
  globalThis.crypto.getRandomValues(b)
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

// A short lower-case base-36 text (usually four to six characters), not guaranteed unique: a
// random fraction in base 36 ("0." and its digits) without its first seven characters.
export function shortId(random: () => number = Math.random): string {
  return random().toString(36).substring(7)
}
