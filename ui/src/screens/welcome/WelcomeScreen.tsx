// Shown while no connection is active. Today: the wordmark and a connection-URL field that reads
// the URL with the lazily loaded parser; the saved-connection list comes with its own screen.
import { useEffect, useState } from 'react'
import { loadUrlParser } from '../../lib/loadUrlParser'
import type { ParsedConnectionUrl } from '../../lib/urlParser'
import { T } from '../../texts'

export function Wordmark() {
  return (
    <div className="flex items-center gap-3">
      <div className="flex flex-col gap-1" aria-hidden="true">
        <span className="block h-1.5 w-8 rounded-full bg-[#3b82f6]" />
        <span className="block h-1.5 w-6 rounded-full bg-[#3b82f6]" />
        <span className="block h-1.5 w-4 rounded-full bg-[#3b82f6]" />
      </div>
      <h1 className="text-3xl font-semibold tracking-tight">{T.app.name}</h1>
    </div>
  )
}

function describe(parsed: ParsedConnectionUrl): string {
  const where = parsed.host ? `${parsed.host}:${parsed.port}` : ''
  return [parsed.db_type, where, parsed.database ?? ''].filter(Boolean).join(' ')
}

export function WelcomeScreen() {
  const [url, setUrl] = useState('')
  const [parsed, setParsed] = useState('')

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
      .catch((e) => console.error(T.log.loadUrlParser, e))
    return () => {
      current = false
    }
  }, [url])

  return (
    <main
      data-testid="welcome-screen"
      className="flex h-full flex-col items-center justify-center gap-6 bg-(--color-background) text-(--color-text-primary)"
    >
      <Wordmark />
      <p className="text-sm text-(--color-text-secondary)" data-testid="tagline">
        {T.welcome.tagline}
      </p>
      <label className="flex w-96 flex-col gap-1 text-sm">
        <span>{T.welcome.connectionUrl}</span>
        <input
          data-testid="connection-url"
          className="rounded border border-(--color-border-strong) bg-(--color-surface) px-2 py-1 font-mono text-(--color-text-primary)"
          placeholder={T.welcome.connectionUrlPlaceholder}
          value={url}
          onChange={(e) => setUrl(e.target.value)}
          spellCheck={false}
        />
      </label>
      <output data-testid="parsed-url" className="h-5 font-mono text-xs text-(--color-text-secondary)">
        {parsed}
      </output>
    </main>
  )
}
