// Imports a CSV file into a table or runs an SQL dump; shown while `showImportDialog` is set,
// mounted for the whole run so its id and progress last.
import { FileText, Upload } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { importCsv, importSqlDump, openFileDialog, type ImportProgress } from '../../api'
import { CheckField, ErrorBox, ModalPanel, buttonClass } from '../../components/ModalPanel'
import { baseName } from '../../lib/safeFileName'
import { shortId } from '../../store/ids'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { OutcomeIcon, ProgressBar, ended, grouped, useProgressRun } from '../export-dialog/progress'

const X = T.importDialog

export type ImportKind = 'csv' | 'sql'

// An SQL dump is told by its extension, in any letter case; everything else is read as CSV.
export function kindOf(path: string): ImportKind {
  const dot = path.lastIndexOf('.')
  return dot >= 0 && path.slice(dot + 1).toLowerCase() === 'sql' ? 'sql' : 'csv'
}

interface Progress {
  rowsProcessed: number | bigint
  totalRows: number | bigint | null
  percentage: number | null
  status: ImportProgress['status']
  error: string | null
}

const INPUT =
  'h-8 w-full rounded-md border border-(--color-border-strong) bg-(--color-background) px-2 text-sm text-(--color-text-primary) outline-none focus:border-(--color-accent)'

export function ImportDialog() {
  const show = useUiStore((s) => s.showImportDialog)
  const setShow = useUiStore((s) => s.setShowImportDialog)
  const connectionId = useUiStore((s) => s.activeConnectionId)
  const activeDatabase = useUiStore((s) => s.activeDatabase) ?? ''

  const [importId] = useState(() => shortId())
  const [step, setStep] = useState<'selection' | 'config' | 'progress'>('selection')
  const [filePath, setFilePath] = useState<string | null>(null)
  const [kind, setKind] = useState<ImportKind>('csv')
  const [tableName, setTableName] = useState('')
  const [createTable, setCreateTable] = useState(true)
  const [hasHeader, setHasHeader] = useState(true)
  const [delimiter, setDelimiter] = useState(',')
  const [stopOnError, setStopOnError] = useState(false)
  const run = useProgressRun(
    'import-progress',
    importId,
    (p) => p.import_id,
    (p): Progress => ({ rowsProcessed: p.rows_processed, totalRows: p.total_rows, percentage: p.percentage, status: p.status, error: p.error }),
  )
  const { progress, startError, outcome, running: importing } = run

  // The connection whose sidebar may show a new table once the running import ends: a CSV import
  // that may create its table, or any SQL dump.
  const changesTables = useRef<string | null>(null)
  const done = ended(progress?.status)
  useEffect(() => {
    if (!done || changesTables.current === null) return
    const id = changesTables.current
    changesTables.current = null
    void useUiStore.getState().fetchSidebarItems(id)
  }, [done])

  if (!show) return null

  const hide = () => setShow(false)

  const chooseFile = async () => {
    try {
      const answer = await openFileDialog({ multiple: false, filters: [{ name: X.fileFilter, extensions: ['csv', 'sql', 'txt'] }] })
      const path = Array.isArray(answer) ? answer[0] : answer
      if (typeof path !== 'string' || path === '') return
      setFilePath(path)
      setKind(kindOf(path))
      setStep('config')
    } catch (e) {
      console.error(X.selectionFailed, e)
    }
  }

  const start = async () => {
    if (filePath === null || connectionId === null) return
    setStep('progress')
    changesTables.current = kind === 'sql' || createTable ? connectionId : null
    await run.begin(() =>
      kind === 'csv'
        ? importCsv({
            connectionId,
            importId,
            options: {
              file_path: filePath,
              table_name: tableName,
              create_table_if_missing: createTable,
              has_header: hasHeader,
              delimiter,
              skip_rows: 0,
              batch_size: 1000,
              column_mapping: {},
            },
          })
        : importSqlDump({ connectionId, importId, options: { file_path: filePath, stop_on_error: stopOnError } }),
    )
  }

  const close = () => {
    setShow(false)
    setStep('selection')
    setFilePath(null)
    run.reset()
  }

  const canStart = !importing && filePath !== null && connectionId !== null && (kind === 'sql' || tableName !== '')

  let footer
  if (step === 'config') {
    footer = (
      <>
        <button type="button" data-testid="import-back" className={buttonClass.secondary} disabled={importing} onClick={() => setStep('selection')}>
          {X.back}
        </button>
        <button type="button" data-testid="import-start" className={buttonClass.primary} disabled={!canStart} onClick={start}>
          <Upload size={14} />
          {X.start}
        </button>
      </>
    )
  } else if (step === 'progress' && outcome !== 'running') {
    footer = (
      <button type="button" data-testid="import-close" className={buttonClass.primary} onClick={close}>
        {X.close}
      </button>
    )
  }

  const percent = progress?.status === 'processing' && typeof progress.percentage === 'number' ? Math.round(progress.percentage) : null

  return (
    <ModalPanel
      testId="import-dialog"
      icon={Upload}
      title={X.title}
      subtitle={X.subtitle(activeDatabase)}
      closeLabel={X.close}
      onClose={hide}
      width="w-[600px]"
      footer={footer}
    >
      {step === 'selection' && (
        <div className="flex flex-col items-center gap-3 py-2">
          <button
            type="button"
            data-testid="import-choose"
            onClick={chooseFile}
            className="flex w-full flex-col items-center gap-2 rounded-lg border-2 border-dashed border-(--color-border-strong) px-6 py-10 hover:border-(--color-accent) hover:bg-(--color-hover-surface)/40"
          >
            <Upload size={28} className="text-(--color-accent)" />
            <span className="text-sm font-medium text-(--color-text-primary)">{X.chooseFile}</span>
            <span className="text-xs text-(--color-text-secondary)">{X.supported}</span>
          </button>
          <div className="flex gap-4 text-[11px] font-semibold tracking-wide text-(--color-text-muted) opacity-70">
            <span>{X.kindCsv}</span>
            <span>{X.kindSql}</span>
          </div>
        </div>
      )}

      {step === 'config' && filePath !== null && (
        <div className="flex flex-col gap-4">
          <div className="flex items-center justify-between gap-3 rounded-lg border border-(--color-border) bg-(--color-background) px-3 py-2">
            <div className="flex min-w-0 items-center gap-2">
              <FileText size={16} className="shrink-0 text-(--color-accent)" />
              <span data-testid="import-file-name" className="truncate text-sm" title={filePath}>
                {baseName(filePath)}
              </span>
            </div>
            <button type="button" data-testid="import-change" className="shrink-0 text-xs text-(--color-accent) hover:underline" onClick={() => setStep('selection')}>
              {X.change}
            </button>
          </div>

          {kind === 'csv' ? (
            <div className="flex flex-col gap-3" data-testid="import-csv-options">
              <label className="flex flex-col gap-1 text-xs font-medium text-(--color-text-secondary)">
                {X.targetTable}
                <input
                  data-testid="import-table-name"
                  className={INPUT}
                  value={tableName}
                  placeholder={X.tablePlaceholder}
                  spellCheck={false}
                  onChange={(e) => setTableName(e.target.value)}
                />
              </label>
              <CheckField testId="import-create-table" label={X.createTable} checked={createTable} onChange={setCreateTable} />
              <label className="flex flex-col gap-1 text-xs font-medium text-(--color-text-secondary)">
                {X.separator}
                <select data-testid="import-separator" className={INPUT} value={delimiter} onChange={(e) => setDelimiter(e.target.value)}>
                  {X.separators.map((s) => (
                    <option key={s.label} value={s.value}>
                      {s.label}
                    </option>
                  ))}
                </select>
              </label>
              <CheckField testId="import-has-header" label={X.hasHeader} checked={hasHeader} onChange={setHasHeader} />
            </div>
          ) : (
            <div className="flex flex-col gap-3" data-testid="import-sql-options">
              <CheckField testId="import-stop-on-error" label={X.stopOnError} checked={stopOnError} onChange={setStopOnError} />
              <p className="rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-(--color-text-secondary)">{X.sqlNote(activeDatabase)}</p>
            </div>
          )}
        </div>
      )}

      {step === 'progress' && (
        <div data-testid="import-progress" data-outcome={outcome} className="flex flex-col items-center gap-3 py-4 text-center">
          <OutcomeIcon outcome={outcome} />
          <h3 data-testid="import-heading" className="text-lg font-semibold">
            {outcome === 'complete' ? X.success : outcome === 'error' ? X.failed : X.running}
          </h3>
          <p data-testid="import-line" className="text-sm text-(--color-text-secondary)">
            {outcome === 'complete'
              ? X.processed(grouped(progress?.rowsProcessed))
              : outcome === 'error'
                ? X.wentWrong
                : X.totalProcessed(grouped(progress?.rowsProcessed))}
          </p>
          {percent !== null && (
            <ProgressBar testId="import-bar" label={X.progress} value={`${percent}%`} percent={percent} />
          )}
          {startError !== null && <ErrorBox testId="import-start-error">{startError}</ErrorBox>}
          {progress?.error && <ErrorBox testId="import-error">{progress.error}</ErrorBox>}
        </div>
      )}
    </ModalPanel>
  )
}
