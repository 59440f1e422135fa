// Chooses (or creates) a database of the active connection; shown while `showDatabaseSelector` is set.
export function DatabasePicker() {
  return null
}
