// A command's rejection as the text to show: the bridge rejects with plain text, anything else
// is written out.
export function errorText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e)
}
