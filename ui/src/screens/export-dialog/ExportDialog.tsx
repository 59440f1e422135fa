// Exports chosen tables of the active connection to CSV, JSON or SQL files; shown while
// `showExportDialog` is set, mounted for the whole run so its id and progress last.
import { Check, Download, FolderOpen } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { exportData, getTables, saveFileDialog, type ExportFormat, type ExportProgress } from '../../api'
import { CheckField, ErrorBox, ModalPanel, buttonClass } from '../../components/ModalPanel'
import { baseName, safeFileName } from '../../lib/safeFileName'
import { shortId } from '../../store/ids'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { OutcomeIcon, ProgressBar, grouped, useProgressRun } from './progress'

const X = T.exportDialog
const FORMATS: ExportFormat[] = ['csv', 'json', 'sql']

interface Progress {
  currentTable: string
  rowsExported: number | bigint
  status: ExportProgress['status']
  error: string | null
}

export function ExportDialog() {
  const show = useUiStore((s) => s.showExportDialog)
  const setShow = useUiStore((s) => s.setShowExportDialog)
  const connectionId = useUiStore((s) => s.activeConnectionId)
  const activeDatabase = useUiStore((s) => s.activeDatabase)
  const activeTable = useUiStore((s) => s.activeTable)

  const [exportId] = useState(() => shortId())
  const [step, setStep] = useState<'config' | 'progress'>('config')
  const [tableList, setTableList] = useState<string[]>([])
  const [tables, setTables] = useState<string[]>([])
  const [outputPath, setOutputPath] = useState('')
  const [format, setFormat] = useState<ExportFormat>('csv')
  const [includeSchema, setIncludeSchema] = useState(true)
  const [includeData, setIncludeData] = useState(true)
  const run = useProgressRun(
    'export-progress',
    exportId,
    (p) => p.export_id,
    (p): Progress => ({ currentTable: p.current_table, rowsExported: p.rows_exported, status: p.status, error: p.error }),
  )
  const { progress, startError, outcome, running: exporting } = run

  // The table list of the shown connection; a late answer for an earlier one is dropped.
  const load = useRef(0)
  useEffect(() => {
    if (!show || connectionId === null) return
    const mine = ++load.current
    if (activeTable) setTables([activeTable])
    getTables({ connectionId }).then(
      (list) => mine === load.current && setTableList(list),
      (e) => console.error(X.fetchTables, e),
    )
  }, [show, connectionId, activeTable])

  if (!show) return null

  const hide = () => setShow(false)

  const choosePath = async () => {
    const name = format.toUpperCase()
    const base = activeTable ? safeFileName(activeTable) : X.defaultName
    try {
      const path = await saveFileDialog({ defaultPath: `${base}.${format}`, filters: [{ name, extensions: [format] }] })
      if (typeof path === 'string' && path !== '') setOutputPath(path)
    } catch (e) {
      console.error(X.pathFailed, e)
    }
  }

  const toggle = (t: string) => setTables((cur) => (cur.includes(t) ? cur.filter((x) => x !== t) : [...cur, t]))

  const start = async () => {
    if (connectionId === null) return
    setStep('progress')
    const options = { tables, output_path: outputPath, format, include_schema: includeSchema, include_data: includeData }
    await run.begin(() => exportData({ connectionId, exportId, options }))
  }

  const close = () => {
    setShow(false)
    setStep('config')
    run.reset()
  }

  const finished = outcome !== 'running'

  const footer =
    step === 'config' ? (
      <>
        <button type="button" data-testid="export-cancel" className={buttonClass.secondary} onClick={hide}>
          {X.cancel}
        </button>
        <button
          type="button"
          data-testid="export-start"
          className={buttonClass.primary}
          disabled={exporting || outputPath === '' || tables.length === 0 || connectionId === null}
          onClick={start}
        >
          <Download size={14} />
          {X.start}
        </button>
      </>
    ) : finished ? (
      <button type="button" data-testid="export-close" className={buttonClass.primary} onClick={close}>
        {X.close}
      </button>
    ) : undefined

  return (
    <ModalPanel
      testId="export-dialog"
      icon={Download}
      title={X.title}
      subtitle={X.subtitle(activeDatabase ?? '')}
      closeLabel={X.close}
      onClose={hide}
      width="w-[650px]"
      footer={footer}
    >
      {step === 'config' ? (
        <div className="flex flex-col gap-4">
          <section className="flex flex-col gap-2">
            <span className="text-xs font-medium text-(--color-text-secondary)">{X.format}</span>
            <div className="flex rounded-md bg-(--color-background) p-0.5" role="radiogroup">
              {FORMATS.map((f) => (
                <button
                  key={f}
                  type="button"
                  role="radio"
                  aria-checked={format === f}
                  data-testid={`export-format-${f}`}
                  onClick={() => {
                    if (f !== format) setOutputPath('')
                    setFormat(f)
                  }}
                  className={`flex-1 rounded px-3 py-1.5 text-sm font-medium ${
                    format === f
                      ? 'bg-(--color-accent) text-(--color-accent-contrast)'
                      : 'text-(--color-text-secondary) hover:bg-(--color-hover-surface) hover:text-(--color-text-primary)'
                  }`}
                >
                  {f.toUpperCase()}
                </button>
              ))}
            </div>
          </section>

          <section className="flex flex-col gap-2">
            <span className="text-xs font-medium text-(--color-text-secondary)">{X.storagePath}</span>
            <button
              type="button"
              data-testid="export-path"
              onClick={choosePath}
              className="flex h-9 items-center gap-2 rounded-md border border-(--color-border-strong) bg-(--color-background) px-3 text-left text-sm hover:border-(--color-accent)"
            >
              <FolderOpen size={15} className="shrink-0 text-(--color-text-secondary)" />
              <span data-testid="export-path-text" className={`truncate ${outputPath ? 'text-(--color-text-primary)' : 'text-(--color-text-muted)'}`}>
                {outputPath || X.selectPath}
              </span>
            </button>
          </section>

          <section className="flex flex-col gap-2">
            <div className="flex items-center justify-between">
              <span data-testid="export-table-count" className="text-xs font-medium text-(--color-text-secondary)">
                {X.selectTables(tables.length)}
              </span>
              <div className="flex gap-3 text-xs">
                <button type="button" data-testid="export-select-all" className="text-(--color-accent) hover:underline" onClick={() => setTables([...tableList])}>
                  {X.selectAll}
                </button>
                <button type="button" data-testid="export-clear" className="text-(--color-text-secondary) hover:underline" onClick={() => setTables([])}>
                  {X.clear}
                </button>
              </div>
            </div>
            <div className="h-48 overflow-y-auto rounded-md border border-(--color-border) bg-(--color-background) p-2">
              {tableList.length === 0 ? (
                <div className="flex h-full items-center justify-center text-sm text-(--color-text-muted)">{X.noTables}</div>
              ) : (
                <div className="grid grid-cols-2 gap-1.5" data-testid="export-tables">
                  {tableList.map((t) => {
                    const chosen = tables.includes(t)
                    return (
                      <button
                        key={t}
                        type="button"
                        data-testid="export-table-tile"
                        data-table={t}
                        aria-pressed={chosen}
                        onClick={() => toggle(t)}
                        className={`flex h-8 min-w-0 items-center gap-2 rounded border px-2 text-left text-sm ${
                          chosen
                            ? 'border-(--color-accent) bg-(--color-accent)/15 text-(--color-text-primary)'
                            : 'border-(--color-border) text-(--color-text-secondary) hover:bg-(--color-hover-surface)'
                        }`}
                      >
                        <span className={`flex h-4 w-4 shrink-0 items-center justify-center rounded-sm border ${chosen ? 'border-(--color-accent) bg-(--color-accent) text-(--color-accent-contrast)' : 'border-(--color-border-strong)'}`}>
                          {chosen && <Check size={12} strokeWidth={3} />}
                        </span>
                        <span className="truncate">{t}</span>
                      </button>
                    )
                  })}
                </div>
              )}
            </div>
          </section>

          {format === 'sql' && (
            <section className="flex flex-col gap-2">
              <CheckField testId="export-include-schema" label={X.includeSchema} checked={includeSchema} onChange={setIncludeSchema} />
              <CheckField testId="export-include-data" label={X.includeData} checked={includeData} onChange={setIncludeData} />
            </section>
          )}
        </div>
      ) : (
        <div data-testid="export-progress" data-outcome={outcome} className="flex flex-col items-center gap-3 py-4 text-center">
          <OutcomeIcon outcome={outcome} />
          <h3 data-testid="export-heading" className="text-lg font-semibold">
            {outcome === 'complete' ? X.success : outcome === 'error' ? X.failed : X.running}
          </h3>
          <p data-testid="export-line" className="max-w-full truncate text-sm text-(--color-text-secondary)">
            {outcome === 'complete'
              ? X.savedTo(baseName(outputPath))
              : outcome === 'error'
                ? X.errorOccurred
                : X.processingTable(progress?.currentTable || X.initializing)}
          </p>
          {progress?.status === 'processing' && (
            <ProgressBar label={X.rowsExported} value={grouped(progress.rowsExported)} valueTestId="export-rows" />
          )}
          {startError !== null && <ErrorBox testId="export-start-error">{startError}</ErrorBox>}
          {progress?.error && <ErrorBox testId="export-error">{progress.error}</ErrorBox>}
        </div>
      )}
    </ModalPanel>
  )
}
