// One table tab: its rows, filters, sorting and structure.
export interface TableTabProps {
  tabId: string
  tableName: string
  connectionId: string
}

export function TableTab({ tabId, tableName }: TableTabProps) {
  return <section data-testid="table-tab" data-tab-id={tabId} data-table={tableName} className="h-full w-full" />
}
