// The page's face of the core: typed commands, typed events, the records and the native file
// dialogs. Screens import from here; only this folder talks to the bridge module.
export * from './commands'
export * from './events'
export * from './records'
export { open as openFileDialog, save as saveFileDialog } from '../bridge'
export type { DialogFilter, OpenDialogOptions, SaveDialogOptions, StopListening } from '../bridge'
