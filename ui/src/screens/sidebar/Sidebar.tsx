// The sidebar: the rail of open connections and the schema browser of the active one.
export function Sidebar() {
  return <aside data-testid="sidebar" className="h-full w-full overflow-hidden bg-(--color-sidebar)" />
}
