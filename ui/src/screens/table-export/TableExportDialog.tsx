// Writes one table view (the tab's filters and sort) to a CSV, JSON or SQL file the user picks.
// The core answers when the file is complete, so there is no progress to show, only busy.
import { Database, Download, FileBraces, FileText, LoaderCircle, type LucideIcon } from 'lucide-react'
import { useState } from 'react'
import { exportTableData, saveFileDialog, type ExportFormat, type FilterConfig, type TableView } from '../../api'
import { ErrorBox, ModalPanel, buttonClass } from '../../components/ModalPanel'
import { safeFileName } from '../../lib/safeFileName'
import type { SortConfig } from '../../store/records'
import { T } from '../../texts'
import { errorText } from '../../lib/errorText'

const X = T.tableExport

export interface TableExportDialogProps {
  open: boolean
  onClose(): void
  connectionId: string
  tableName: string
  schema?: string | null
  filters: FilterConfig[]
  sort?: SortConfig | null
}

const FORMATS: { format: ExportFormat; label: string; icon: LucideIcon }[] = [
  { format: 'csv', label: 'CSV', icon: FileText },
  { format: 'json', label: 'JSON', icon: FileBraces },
  { format: 'sql', label: 'SQL', icon: Database },
]

// The arguments of one export: every filter travels (the core applies the enabled ones); a tab
// without sort sends no sort column, an unsorted one sends null.
export function tableExportArgs(p: Omit<TableExportDialogProps, 'open' | 'onClose'>, format: ExportFormat, filePath: string) {
  const args: TableView = { connectionId: p.connectionId, tableName: p.tableName, filters: p.filters }
  if (p.schema) args.schema = p.schema
  if (p.sort) {
    args.sortColumn = p.sort.column
    args.sortDirection = p.sort.direction
  }
  return { ...args, format, filePath }
}

// Each opening starts afresh: the panel is mounted only while open.
export function TableExportDialog(props: TableExportDialogProps) {
  if (!props.open) return null
  return <TableExportPanel {...props} />
}

function TableExportPanel(props: TableExportDialogProps) {
  const { onClose, tableName } = props
  const [format, setFormat] = useState<ExportFormat>('csv')
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)

  const run = async () => {
    setBusy(true)
    setError(null)
    let closing = false
    try {
      const name = FORMATS.find((f) => f.format === format)!.label
      const path = await saveFileDialog({ defaultPath: `${safeFileName(tableName)}.${format}`, filters: [{ name, extensions: [format] }] })
      if (typeof path !== 'string' || path === '') return
      const rows = await exportTableData(tableExportArgs(props, format, path))
      console.log(X.success(String(rows), path))
      closing = true
      onClose()
    } catch (e) {
      console.error(X.failed, e)
      setError(errorText(e))
    } finally {
      if (!closing) setBusy(false)
    }
  }

  return (
    <ModalPanel
      testId="table-export-dialog"
      icon={Download}
      title={
        <>
          {X.title}
          <span data-testid="table-export-name">{tableName}</span>
        </>
      }
      closeLabel={X.close}
      onClose={onClose}
      width="w-[400px]"
      footer={
        <>
          <button type="button" data-testid="table-export-cancel" className={buttonClass.secondary} onClick={onClose}>
            {X.cancel}
          </button>
          <button type="button" data-testid="table-export-start" className={buttonClass.primary} disabled={busy} onClick={run}>
            {busy ? <LoaderCircle size={14} className="animate-spin" /> : <Download size={14} />}
            {busy ? X.exporting : X.export}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <span className="text-xs font-medium text-(--color-text-secondary)">{X.format}</span>
        <div className="grid grid-cols-3 gap-2" role="radiogroup">
          {FORMATS.map(({ format: f, label, icon: Icon }) => (
            <button
              key={f}
              type="button"
              role="radio"
              aria-checked={format === f}
              data-testid={`table-export-format-${f}`}
              onClick={() => setFormat(f)}
              className={`flex flex-col items-center gap-1.5 rounded-lg border px-2 py-3 text-sm ${
                format === f
                  ? 'border-(--color-accent) bg-(--color-accent)/10 text-(--color-text-primary)'
                  : 'border-(--color-border-strong) text-(--color-text-secondary) hover:bg-(--color-hover-surface)'
              }`}
            >
              <Icon size={20} className={format === f ? 'text-(--color-accent)' : ''} />
              {label}
            </button>
          ))}
        </div>
        {error !== null && (
          <ErrorBox testId="table-export-error">
            {X.errorPrefix}
            {error}
          </ErrorBox>
        )}
      </div>
    </ModalPanel>
  )
}
