// After the page lets go of a big result, asks the engine to collect soon. The engine collects
// when enough has been allocated since its last collection; a page that goes idle after closing
// a tab of a million rows allocates nothing and keeps that memory for as long as it stays idle.
// Buffers count as allocated at once, and large ones are mapped without being touched, so a few
// short-lived ones bring the next collection without costing memory (about 10 ms). One collection
// does not give everything back (the page's own references go in the render after the one that
// let go): a few, spread over seconds, do.
const FEW_ROWS = 50_000
const BUFFER_BYTES = 64 * 1024 * 1024
// The engine collects everything once what was allocated since is large beside what it holds:
// the buffers stand for about as much as was let go.
const BYTES_PER_ROW = 256
const MIN_BUFFERS = 4
const MAX_BUFFERS = 16
const AFTER_MS = [100, 1500, 5000]

export function collectSoon(rowsLetGo: number): void {
  if (!(rowsLetGo >= FEW_ROWS)) return
  const buffers = Math.min(MAX_BUFFERS, Math.max(MIN_BUFFERS, Math.ceil((rowsLetGo * BYTES_PER_ROW) / BUFFER_BYTES)))
  for (const ms of AFTER_MS) {
    setTimeout(() => {
      try {
        for (let i = 0; i < buffers; i++) new ArrayBuffer(BUFFER_BYTES)
      } catch {
        // No room for the buffers: the engine is collecting already.
      }
    }, ms)
  }
}
