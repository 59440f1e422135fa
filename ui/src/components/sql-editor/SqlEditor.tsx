// The SQL editor of a query tab. The editor code is its own chunk: until it has loaded the area
// shows "Loading...".
//
// The document is the one source of its text: `value` is only the text it starts with, and what
// the tab runs is read from the document when it runs. A change from outside (formatting, the
// assistant's answer) goes in through the handle's `replace`; the tab's own copy of the text is
// never written back, since a copy taken a few keys ago would overwrite keys typed since.
import { useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from 'react'
import type { DatabaseType } from '../../api'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import type { EditorHandle, EditorHandlers, EditorLook } from './editorKit'

export interface SqlEditorProps extends EditorHandlers {
  // The text the editor starts with.
  value: string
  // The connection's kind picks the highlighting's dialect; null: generic SQL.
  kind?: DatabaseType | null
  ref?: Ref<SqlEditorControl>
}

export interface SqlEditorControl {
  // The document's whole text now (until the editor has loaded, the text it will start with).
  text(): string
  // Replaces the whole text as one undoable edit; not reported through onChange.
  replace(text: string): void
}

let kit: Promise<typeof import('./editorKit')> | null = null
export function loadEditorKit(): Promise<typeof import('./editorKit')> {
  kit ??= import('./editorKit')
  return kit
}

export function SqlEditor({ value, kind = null, onChange, onRun, onRunAll, onCancel, ref }: SqlEditorProps) {
  const host = useRef<HTMLDivElement>(null)
  const editor = useRef<EditorHandle | null>(null)
  const handlers = useRef<EditorHandlers>({ onChange, onRun, onRunAll, onCancel })
  handlers.current = { onChange, onRun, onRunAll, onCancel }
  const [ready, setReady] = useState(false)
  const dark = useUiStore((s) => s.resolvedTheme === 'dark')
  const fontFamily = useUiStore((s) => s.appearanceSettings.sqlEditor.fontFamily)
  const fontSize = useUiStore((s) => s.appearanceSettings.sqlEditor.fontSize)
  const lineHeight = useUiStore((s) => s.appearanceSettings.sqlEditor.lineHeight)
  const padding = useUiStore((s) => s.appearanceSettings.sqlEditor.padding)
  // Built again only when one of the four settings changes.
  const look = useMemo<EditorLook>(() => ({ fontFamily, fontSize, lineHeight, padding }), [fontFamily, fontSize, lineHeight, padding])
  const latest = useRef({ kind, dark, look })
  latest.current = { kind, dark, look }
  // The text to start with, until the editor exists.
  const startText = useRef(value)

  useImperativeHandle(
    ref,
    () => ({
      text: () => editor.current?.text() ?? startText.current,
      replace(text) {
        if (editor.current) editor.current.replace(text)
        else startText.current = text
      },
    }),
    [],
  )

  useEffect(() => {
    let gone = false
    void loadEditorKit().then((k) => {
      if (gone || !host.current) return
      const l = latest.current
      editor.current = k.createEditor(host.current, { doc: startText.current, kind: l.kind, dark: l.dark, look: l.look, handlers })
      setReady(true)
    })
    return () => {
      gone = true
      editor.current?.destroy()
      editor.current = null
    }
  }, [])

  useEffect(() => {
    if (ready) editor.current?.setDark(dark)
  }, [ready, dark])
  useEffect(() => {
    if (ready) editor.current?.setKind(kind)
  }, [ready, kind])
  useEffect(() => {
    if (ready) editor.current?.setLook(look)
  }, [ready, look])

  return (
    <div data-testid="sql-editor" className="relative h-full w-full overflow-hidden">
      <div ref={host} className="h-full w-full" />
      {!ready && (
        <div data-testid="sql-editor-loading" className="absolute inset-0 flex items-center justify-center text-sm text-(--color-text-muted)">
          {T.query.editorLoading}
        </div>
      )}
    </div>
  )
}
