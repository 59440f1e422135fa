// The URL parser lives in its own module, fetched the first time it is needed.
export function loadUrlParser() {
  return import('./urlParser')
}
