// The code editor itself, loaded as its own chunk the first time an editor is shown.
import { defaultKeymap, history, historyKeymap, isolateHistory } from '@codemirror/commands'
import { sql, MariaSQL, PostgreSQL, SQLite, StandardSQL, type SQLDialect } from '@codemirror/lang-sql'
import { defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language'
import { Annotation, Compartment, EditorState, Prec } from '@codemirror/state'
import { EditorView, drawSelection, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view'
import { oneDark } from '@codemirror/theme-one-dark'
import type { DatabaseType } from '../../api'

export interface EditorHandlers {
  onChange(text: string): void
  onRun(selectedText: string): void
  onRunAll(): void
  onCancel(): void
}

export interface EditorLook {
  fontFamily: string
  fontSize: number
  lineHeight: number
  padding: number
}

export interface EditorOptions {
  doc: string
  kind: DatabaseType | null
  dark: boolean
  look: EditorLook
  // Read at each key press and change, so the newest handlers answer.
  handlers: { current: EditorHandlers }
}

export interface EditorHandle {
  view: EditorView
  text(): string
  // Replaces the whole text as one undoable edit, without reporting it as typed.
  replace(text: string): void
  setDark(dark: boolean): void
  setKind(kind: DatabaseType | null): void
  setLook(look: EditorLook): void
  destroy(): void
}

const fromOutside = Annotation.define<boolean>()

function dialectOf(kind: DatabaseType | null): SQLDialect {
  if (kind === 'Postgres') return PostgreSQL
  if (kind === 'MySql') return MariaSQL
  if (kind === 'Sqlite') return SQLite
  return StandardSQL
}

function themeOf(dark: boolean) {
  return dark ? oneDark : [syntaxHighlighting(defaultHighlightStyle), EditorView.theme({}, { dark: false })]
}

export function selectedText(state: EditorState): string {
  return state.selection.ranges
    .filter((r) => !r.empty)
    .map((r) => state.sliceDoc(r.from, r.to))
    .join('\n')
}

// The settings go in as style properties of the editor's own elements, never into CSS text.
function applyLook(view: EditorView, look: EditorLook): void {
  const scroller = view.scrollDOM.style
  scroller.setProperty('font-family', look.fontFamily)
  scroller.setProperty('font-size', `${look.fontSize}px`)
  scroller.setProperty('line-height', `${Math.round(look.fontSize * look.lineHeight)}px`)
  const content = view.contentDOM.style
  content.setProperty('padding-top', `${look.padding}px`)
  content.setProperty('padding-bottom', `${look.padding}px`)
  view.requestMeasure()
}

export function createEditor(parent: HTMLElement, o: EditorOptions): EditorHandle {
  const language = new Compartment()
  const theme = new Compartment()
  // Ctrl and the command key both answer; nothing fires inside an input method's composition.
  const bind = (key: string, act: (view: EditorView) => void) => {
    const run = (view: EditorView) => {
      if (view.composing) return false
      act(view)
      return true
    }
    return [
      { key: `Ctrl-${key}`, run, preventDefault: true },
      { key: `Meta-${key}`, run, preventDefault: true },
    ]
  }
  const tabKeys = Prec.highest(
    keymap.of([
      ...bind('Enter', (v) => o.handlers.current.onRun(selectedText(v.state))),
      ...bind('Shift-Enter', () => o.handlers.current.onRunAll()),
      ...bind('.', () => o.handlers.current.onCancel()),
    ]),
  )
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: o.doc,
      extensions: [
        tabKeys,
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightActiveLine(),
        drawSelection(),
        history(),
        keymap.of([...defaultKeymap, ...historyKeymap]),
        EditorView.lineWrapping,
        language.of(sql({ dialect: dialectOf(o.kind) })),
        theme.of(themeOf(o.dark)),
        EditorView.theme({ '&': { height: '100%' }, '&.cm-focused': { outline: 'none' } }),
        EditorView.updateListener.of((u) => {
          if (!u.docChanged) return
          if (u.transactions.some((t) => t.annotation(fromOutside))) return
          o.handlers.current.onChange(u.state.doc.toString())
        }),
      ],
    }),
  })
  applyLook(view, o.look)
  return {
    view,
    text: () => view.state.doc.toString(),
    replace(text) {
      if (text === view.state.doc.toString()) return
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, annotations: [fromOutside.of(true), isolateHistory.of('full')] })
    },
    setDark: (dark) => view.dispatch({ effects: theme.reconfigure(themeOf(dark)) }),
    setKind: (kind) => view.dispatch({ effects: language.reconfigure(sql({ dialect: dialectOf(kind) })) }),
    setLook: (look) => applyLook(view, look),
    destroy: () => view.destroy(),
  }
}
