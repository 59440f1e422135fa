export const name = 'first module'
