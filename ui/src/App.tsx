import { useEffect, useState } from 'react'
import { notifyReady } from './bridge'
import { loadUrlParser } from './lib/loadUrlParser'
import type { ParsedConnectionUrl } from './lib/urlParser'

function Wordmark() {
  return (
    <div className="flex items-center gap-3">
      <div className="flex flex-col gap-1" aria-hidden="true">
        <span className="block h-1.5 w-8 rounded-full bg-[#3b82f6]" />
        <span className="block h-1.5 w-6 rounded-full bg-[#3b82f6]" />
        <span className="block h-1.5 w-4 rounded-full bg-[#3b82f6]" />
      </div>
      <h1 className="text-3xl font-semibold tracking-tight">Tavrino</h1>
    </div>
  )
}

function describe(parsed: ParsedConnectionUrl): string {
  const where = parsed.host ? `${parsed.host}:${parsed.port}` : ''
  return [parsed.db_type, where, parsed.database ?? ''].filter(Boolean).join(' ')
}

export function App() {
  const [url, setUrl] = useState('')
  const [parsed, setParsed] = useState('')

  // Ready once the first screen has been painted: the frame after the first commit.
  useEffect(() => {
    const frame = requestAnimationFrame(() => setTimeout(notifyReady, 0))
    return () => cancelAnimationFrame(frame)
  }, [])

  useEffect(() => {
    if (!url.trim()) {
      setParsed('')
      return
    }
    let current = true
    loadUrlParser()
      .then(({ parseConnectionUrl }) => {
        if (!current) return
        try {
          setParsed(describe(parseConnectionUrl(url)))
        } catch (e) {
          setParsed(e instanceof Error ? e.message : String(e))
        }
      })
      .catch((e) => console.error('Failed to load the URL parser:', e))
    return () => {
      current = false
    }
  }, [url])

  return (
    <main className="flex h-full flex-col items-center justify-center gap-6 bg-neutral-50 text-neutral-900 dark:bg-neutral-900 dark:text-neutral-100">
      <Wordmark />
      <p className="text-sm text-neutral-500" data-testid="tagline">
        A native database client
      </p>
      <label className="flex w-96 flex-col gap-1 text-sm">
        <span>Connection URL</span>
        <input
          data-testid="connection-url"
          className="rounded border border-neutral-300 bg-white px-2 py-1 font-mono text-neutral-900"
          placeholder="postgres://user@localhost:5432/database"
          value={url}
          onChange={(e) => setUrl(e.target.value)}
          spellCheck={false}
        />
      </label>
      <output data-testid="parsed-url" className="h-5 font-mono text-xs text-neutral-500">
        {parsed}
      </output>
    </main>
  )
}
