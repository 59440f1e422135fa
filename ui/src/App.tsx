// The page's root: the theme synchronisation and the main layout.
import { useEffect } from 'react'
import { notifyReady } from './bridge'
import { MainLayout } from './screens/main-layout/MainLayout'
import { ReloadNotice } from './screens/main-layout/ReloadNotice'
import { ThemeSync } from './screens/main-layout/ThemeSync'

export function App() {
  // Ready once the first screen has been painted: the frame after the first commit.
  useEffect(() => {
    const frame = requestAnimationFrame(() => setTimeout(notifyReady, 0))
    return () => cancelAnimationFrame(frame)
  }, [])
  return (
    <>
      <ThemeSync />
      <MainLayout />
      <ReloadNotice />
    </>
  )
}
