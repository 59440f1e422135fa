// The details panel beside the workspace: what the shown table holds and how it is built.
export function DetailsPanel() {
  return <aside data-testid="details-panel" className="h-full w-full overflow-hidden bg-(--color-sidebar)" />
}
