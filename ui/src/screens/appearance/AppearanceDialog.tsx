// Fonts, sizes and colours of the editor, the tables and the sidebars, with a live preview.
export function AppearanceDialog() {
  return null
}
