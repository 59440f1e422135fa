// Loads the pretty-printer's chunk once.
import type { DatabaseType } from '../../api'

let chunk: Promise<typeof import('./formatter')> | null = null

export function loadFormatter(): Promise<typeof import('./formatter')> {
  chunk ??= import('./formatter')
  // A failed load is tried again next time.
  chunk.catch(() => (chunk = null))
  return chunk
}

export async function beautify(text: string, kind: DatabaseType | null): Promise<string> {
  return (await loadFormatter()).formatSql(text, kind)
}
