// The dialog that creates a saved connection; shown while `showConnectionModal` is set.
export function ConnectionDialog() {
  return null
}
