// One query tab: the SQL editor and the streamed results of its runs.
export interface QueryTabProps {
  tabId: string
  initialQuery: string
  connectionId: string
}

export function QueryTab({ tabId }: QueryTabProps) {
  return <section data-testid="query-tab" data-tab-id={tabId} className="h-full w-full" />
}
