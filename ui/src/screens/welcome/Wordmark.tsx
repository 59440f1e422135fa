// The product's wordmark: three accent bars and the name in two runs of text.
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

const ACCENT = '#007acc'
const FONT = 'Outfit, Inter, sans-serif'

// A height given as text is read as a decimal integer; anything unreadable falls back to 32.
export function wordmarkHeight(height: number | string | undefined): number {
  if (typeof height === 'number') return Number.isFinite(height) && height > 0 ? height : 32
  if (typeof height === 'string') {
    const n = Number.parseInt(height, 10)
    return Number.isFinite(n) && n > 0 ? n : 32
  }
  return 32
}

// "tav" in the accent colour, "Rino" in the text colour of the theme.
export function wordmarkRuns(name: string = T.app.name): [string, string] {
  const rest = name.slice(3)
  return [name.slice(0, 3).toLowerCase(), rest.charAt(0).toUpperCase() + rest.slice(1)]
}

export function Wordmark({ className = '', height }: { className?: string; height?: number | string }) {
  const dark = useUiStore((s) => s.resolvedTheme === 'dark')
  const h = wordmarkHeight(height)
  const [first, second] = wordmarkRuns()
  return (
    <svg
      data-testid="wordmark"
      role="img"
      aria-label={T.app.name}
      viewBox="0 0 160 40"
      height={h}
      width={h * 4.2}
      className={`select-none ${className}`}
      style={{ userSelect: 'none' }}
    >
      {[8, 17, 26].map((y) => (
        <rect key={y} x={0} y={y} width={32} height={6} rx={2} fill={ACCENT} />
      ))}
      {/* One text with two runs: the second follows the first whatever font the system draws
          them in (at x 82 with the brand font), so they never overlap. */}
      <text x={42} y={30} fontFamily={FONT} fontSize={28}>
        <tspan fontWeight={800} fill={ACCENT} letterSpacing="-0.03em">
          {first}
        </tspan>
        <tspan fontWeight={500} fill={dark ? '#ffffff' : '#1e1e1e'} letterSpacing="-0.02em">
          {second}
        </tspan>
      </text>
    </svg>
  )
}
