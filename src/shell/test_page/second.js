import './second.css'
export const name = 'second module'
