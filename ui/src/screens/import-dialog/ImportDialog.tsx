// Imports a CSV file or an SQL dump; shown while `showImportDialog` is set.
export function ImportDialog() {
  return null
}
