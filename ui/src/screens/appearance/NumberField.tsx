import { useEffect, useState } from 'react'

interface Props {
  label: string
  value: number
  min: number
  max: number
  step?: number
  onChange(value: number): void
  testId?: string
}

// A typed number is applied as it stands, also outside the limits (they only bound the stepping
// arrows); text that is no number, an empty field included, leaves the value as it was.
export function parseTypedNumber(text: string): number | null {
  if (text.trim() === '') return null
  const n = Number(text)
  return Number.isFinite(n) ? n : null
}

export function NumberField({ label, value, min, max, step = 1, onChange, testId }: Props) {
  const [draft, setDraft] = useState(String(value))
  const [editing, setEditing] = useState(false)
  useEffect(() => {
    if (!editing) setDraft(String(value))
  }, [value, editing])
  return (
    <label className="flex flex-col gap-1 text-xs text-(--color-text-secondary)">
      <span>{label}</span>
      <input
        type="number"
        data-testid={testId}
        min={min}
        max={max}
        step={step}
        value={draft}
        onFocus={() => setEditing(true)}
        onBlur={() => {
          setEditing(false)
          setDraft(String(value))
        }}
        onChange={(e) => {
          setDraft(e.target.value)
          const n = parseTypedNumber(e.target.value)
          if (n !== null) onChange(n)
        }}
        className="h-8 rounded border border-(--color-border-strong) bg-(--color-background) px-2 text-sm text-(--color-text-primary) outline-none focus:border-(--color-accent)"
      />
    </label>
  )
}
