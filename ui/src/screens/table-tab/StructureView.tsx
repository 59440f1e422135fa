// The table's columns, indexes and constraints, loaded once per tab.
import { KeyRound, LoaderCircle } from 'lucide-react'
import { useEffect, useState, type ReactNode } from 'react'
import { getTableStructure, type TableRef } from '../../api'
import type { TableStructure } from '../../api/records'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

function Section({ title, count, headings, children, empty }: { title: string; count: number; headings: readonly string[]; children: ReactNode; empty?: string }) {
  return (
    <section className="mb-5">
      <h3 className="mb-1.5 text-xs font-semibold text-(--color-text-primary)">{T.table.section(title, count)}</h3>
      {count === 0 && empty ? (
        <p className="px-2 py-1 text-xs text-(--color-text-muted)">{empty}</p>
      ) : (
        <table className="w-full border-collapse text-xs">
          <thead>
            <tr>
              {headings.map((h) => (
                <th key={h} className="border-b border-(--color-border) px-2 py-1.5 text-left font-medium text-(--color-text-secondary)">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>{children}</tbody>
        </table>
      )}
    </section>
  )
}

const TD = 'border-b border-(--color-border) px-2 py-1.5 align-top text-(--color-text-primary)'

export function StructureView({ tabId, table }: { tabId: string; table: TableRef }) {
  const structure = useUiStore((s) => s.tabs.find((t) => t.id === tabId)?.tableStructure)
  const setTableStructure = useUiStore((s) => s.setTableStructure)
  const [failed, setFailed] = useState(false)
  const { connectionId, tableName, schema } = table
  useEffect(() => {
    if (structure) return
    let live = true
    getTableStructure({ connectionId, tableName, ...(schema ? { schema } : {}) })
      .then((s) => live && setTableStructure(tabId, s))
      .catch((e) => {
        console.error(T.log.fetchStructure, e)
        if (live) setFailed(true)
      })
    return () => {
      live = false
    }
    // Loaded once for the tab's life: a stored structure is never fetched again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tabId, connectionId, tableName, schema])

  if (!structure) {
    return (
      <div data-testid="structure-view" className="flex h-full items-center justify-center gap-2 text-sm text-(--color-text-muted)">
        {failed ? (
          T.table.noStructure
        ) : (
          <>
            <LoaderCircle size={16} className="animate-spin" />
            {T.table.loadingStructure}
          </>
        )}
      </div>
    )
  }
  return <StructureTables structure={structure} />
}

function StructureTables({ structure }: { structure: TableStructure }) {
  const mono = { fontFamily: useUiStore((s) => s.appearanceSettings.sqlEditor.fontFamily) }
  return (
    <div data-testid="structure-view" className="h-full overflow-auto p-4">
      <Section title={T.table.structureColumns} count={structure.columns.length} headings={T.table.columnHeadings}>
        {structure.columns.map((c) => (
          <tr key={c.name} data-testid="structure-column">
            <td className={TD}>
              <span className="flex items-center gap-1.5">
                {c.is_primary_key && <KeyRound size={12} className="text-[#eab308]" />}
                {c.name}
              </span>
            </td>
            <td className={`${TD} text-(--color-text-secondary)`} style={mono}>{c.data_type}</td>
            <td className={TD}>{c.is_nullable ? T.table.yes : T.table.no}</td>
            <td className={TD} style={mono}>{c.default_value || T.table.nullText}</td>
            <td className={TD}>
              {c.is_primary_key && (
                <span className="rounded bg-[#eab30826] px-1.5 py-0.5 text-[10px] font-semibold text-[#eab308]">{T.table.pri}</span>
              )}
            </td>
            <td className={TD}>{c.comment || T.table.dash}</td>
          </tr>
        ))}
      </Section>
      <Section title={T.table.structureIndexes} count={structure.indexes.length} headings={T.table.indexHeadings} empty={T.table.noIndexes}>
        {structure.indexes.map((ix) => (
          <tr key={ix.name} data-testid="structure-index">
            <td className={TD}>{ix.name}</td>
            <td className={TD} style={mono}>{ix.columns.length ? ix.columns.join(', ') : T.table.dash}</td>
            <td className={TD}>{ix.is_unique ? `${T.table.unique} ${ix.index_type}` : ix.index_type}</td>
          </tr>
        ))}
      </Section>
      <Section title={T.table.structureConstraints} count={structure.constraints.length} headings={T.table.constraintHeadings} empty={T.table.noConstraints}>
        {structure.constraints.map((c, i) => (
          <tr key={`${c.name}-${i}`} data-testid="structure-constraint">
            <td className={TD}>{c.name}</td>
            <td className={TD}>{c.constraint_type}</td>
            <td className={TD} style={mono}>{c.definition || T.table.dash}</td>
          </tr>
        ))}
      </Section>
    </div>
  )
}
