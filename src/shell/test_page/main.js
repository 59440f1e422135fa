// A page whose code is split: two modules loaded only when asked for, one with a style sheet.
export function load_both() {
  return Promise.all([import('./first.js'), import('./second.js')]).then(([a, b]) => a.name + ' ' + b.name)
}
globalThis.loadBoth = load_both
document.getElementById('root').textContent = 'split page'
