// Exports tables to files; shown while `showExportDialog` is set.
export function ExportDialog() {
  return null
}
