// A table name made fit to stand in a suggested file name: "/", NUL and the other control
// characters would make the native dialog point elsewhere or refuse the name, so each becomes "_".
export function safeFileName(name: string): string {
  // eslint-disable-next-line no-control-regex
  return name.replace(/[/\u0000-\u001f\u007f]/g, '_')
}

// The part of a path after its last "/".
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1)
}
