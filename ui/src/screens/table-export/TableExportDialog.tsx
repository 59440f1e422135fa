// The export of the shown table to a file; opened from the table tab's status bar.
export interface TableExportDialogProps {
  open: boolean
  onClose: () => void
  connectionId: string
  tableName: string
  schema?: string | null
}

export function TableExportDialog({ open }: TableExportDialogProps) {
  return open ? <div data-testid="table-export-dialog" hidden /> : null
}
