// Opens the appearance dialog: an icon in the toolbar, a full-width row on the welcome screen.
import { Palette, SunMoon } from 'lucide-react'
import { IconButton } from '../../components/IconButton'
import type { AppearanceScope } from '../../store/appearance'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

export function AppearanceButton({ scope, variant }: { scope: AppearanceScope; variant: 'toolbar' | 'sidebar' }) {
  const open = useUiStore((s) => s.openAppearancePreferences)
  const preference = useUiStore((s) => s.themePreference)
  if (variant === 'toolbar') {
    return <IconButton icon={SunMoon} label={T.appearance.buttonTooltip} onClick={() => open(scope)} data-testid="appearance-button" />
  }
  return (
    <button
      type="button"
      title={T.appearance.buttonTooltip}
      data-testid="appearance-button"
      onClick={() => open(scope)}
      className="flex w-full items-center justify-between rounded px-2 py-1.5 text-sm hover:bg-(--color-hover-surface)"
    >
      <span className="flex items-center gap-2">
        <Palette size={16} className="text-(--color-accent)" />
        {T.appearance.buttonLabel}
      </span>
      <span className="text-(--color-text-secondary)">{T.appearance.preferenceLabel[preference]}</span>
    </button>
  )
}
