// Chooses a saved connection to open; shown while `showConnectionSelector` is set.
export function ConnectionPicker() {
  return null
}
