// The interface's own line-icon set: 24 × 24 drawings, stroked in the
// current colour. The parts that move when their control is hovered or
// focused carry a `jxo-…` class; the stylesheet animates them.
import type { ReactNode } from "react";
import "./icons.css";

type Drawing = () => ReactNode;

export const ICONS = {
  plus: () => <path d="M12 5v14M5 12h14" />,
  grid: () => (
    <>
      <rect x="4" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5" />
    </>
  ),
  list: () => <path d="M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01" />,
  loader: () => <path d="M12 3a9 9 0 1 0 9 9" />,
  star: () => <path d="M12 3.5l2.6 5.3 5.9.9-4.25 4.1 1 5.85L12 16.9l-5.25 2.75 1-5.85L3.5 9.7l5.9-.9z" />,
  check: () => <path className="jxo-check-mark" d="M5 12.5l4.5 4.5L19 7.5" />,
  alert: () => (
    <g className="jxo-alert">
      <circle className="jxo-alert-body" cx="12" cy="12" r="9" />
      <path className="jxo-alert-line" d="M12 7.5v5.5" />
      <path className="jxo-alert-dot" d="M12 16.5h.01" />
    </g>
  ),
  arrowUp: () => <path className="jxo-arrow-up" d="M12 19V5M6 11l6-6 6 6" />,
  download: () => (
    <>
      <path className="jxo-download-stem" d="M12 4v10" />
      <path className="jxo-download-head" d="M7.5 10l4.5 4.5 4.5-4.5" />
      <path className="jxo-download-tray" d="M4.5 19.5h15" />
    </>
  ),
  play: () => <path className="jxo-play-triangle" d="M8 5.5v13l10.5-6.5z" />,
  pause: () => (
    <>
      <path className="jxo-pause-left" d="M8.5 5.5v13" />
      <path className="jxo-pause-right" d="M15.5 5.5v13" />
    </>
  ),
  refresh: () => <path className="jxo-refresh" d="M20 12a8 8 0 1 1-2.34-5.66M20 4.5V9h-4.5" />,
  gear: () => (
    <>
      <g className="jxo-gear-body">
        <circle cx="12" cy="12" r="6.5" />
        <path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1" />
      </g>
      <circle className="jxo-gear-center" cx="12" cy="12" r="2.5" />
    </>
  ),
  shield: () => (
    <g className="jxo-shield">
      <path className="jxo-shield-body" d="M12 3l7.5 3v5.5c0 4.6-3.1 8.3-7.5 9.5-4.4-1.2-7.5-4.9-7.5-9.5V6z" />
      <path className="jxo-shield-check" d="M8.8 12.2l2.2 2.2 4.3-4.4" />
    </g>
  ),
  info: () => (
    <>
      <circle className="jxo-info-circle" cx="12" cy="12" r="9" />
      <path className="jxo-info-line" d="M12 11v5.5" />
      <path className="jxo-info-dot" d="M12 7.5h.01" />
    </>
  ),
  chevron: () => <path className="jxo-chevron" d="M9.5 6l6 6-6 6" />,
  back: () => <path className="jxo-back" d="M15 5.5L8.5 12l6.5 6.5" />,
  trash: () => (
    <>
      <path className="jxo-trash-lid" d="M4 6.5h16" />
      <path className="jxo-trash-handle" d="M9.5 6.5v-2h5v2" />
      <path d="M6.5 6.5l.9 12.6a1.5 1.5 0 0 0 1.5 1.4h6.2a1.5 1.5 0 0 0 1.5-1.4l.9-12.6M10 10.5v6M14 10.5v6" />
    </>
  ),
  sliders: () => (
    <>
      <path d="M4 8h16M4 16h16" />
      <circle className="jxo-slider-a" cx="9" cy="8" r="2.4" fill="currentColor" />
      <circle className="jxo-slider-b" cx="15" cy="16" r="2.4" fill="currentColor" />
    </>
  ),
  message: () => (
    <path
      className="jxo-message"
      d="M5 5h14a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5h-7.5L7 20.5V17H5a1.5 1.5 0 0 1-1.5-1.5v-9A1.5 1.5 0 0 1 5 5z"
    />
  ),
  folder: () => (
    <>
      <path className="jxo-folder-body" d="M3.5 10h17v8a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 18z" />
      <path className="jxo-folder-lid" d="M3.5 10V6.5A1.5 1.5 0 0 1 5 5h4.1l2 2.2H19a1.5 1.5 0 0 1 1.5 1.5V10" />
    </>
  ),
  copy: () => (
    <>
      <path className="jxo-copy-back" d="M15.5 5.5V5A1.5 1.5 0 0 0 14 3.5H5A1.5 1.5 0 0 0 3.5 5v9A1.5 1.5 0 0 0 5 15.5h.5" />
      <rect className="jxo-copy-front" x="8.5" y="8.5" width="12" height="12" rx="1.5" />
    </>
  ),
  globe: () => (
    <g className="jxo-globe">
      <circle cx="12" cy="12" r="9" />
      <path d="M3 12h18M12 3c2.6 2.5 3.9 5.5 3.9 9s-1.3 6.5-3.9 9c-2.6-2.5-3.9-5.5-3.9-9S9.4 5.5 12 3z" />
    </g>
  ),
  external: () => (
    <>
      <path d="M18.5 13.5V18a1.5 1.5 0 0 1-1.5 1.5H6A1.5 1.5 0 0 1 4.5 18V7A1.5 1.5 0 0 1 6 5.5h4.5" />
      <path className="jxo-external-arrow" d="M14 4.5h5.5V10M19.5 4.5l-8 8" />
    </>
  ),
  expand: () => (
    <>
      <path className="jxo-expand-ne" d="M14 4.5h5.5V10M19.5 4.5L14 10" />
      <path className="jxo-expand-sw" d="M10 19.5H4.5V14M4.5 19.5L10 14" />
    </>
  ),
  collapse: () => (
    <>
      <path className="jxo-collapse-ne" d="M19.5 4.5L14 10M14 5v5h5" />
      <path className="jxo-collapse-sw" d="M4.5 19.5L10 14M10 19v-5H5" />
    </>
  ),
  house: () => (
    <>
      <path className="jxo-house-roof" d="M3.5 11.5L12 4l8.5 7.5" />
      <path d="M6 10v9.5h12V10M10 19.5v-5h4v5" />
    </>
  ),
  palette: () => (
    <>
      <path
        className="jxo-palette"
        d="M12 3.5a8.5 8.5 0 1 0 0 17c1.2 0 1.8-.8 1.8-1.7 0-1.2-1-1.6-1-2.7 0-1 .8-1.6 1.8-1.6h2.2a3.7 3.7 0 0 0 3.7-3.7C20.5 6.6 16.7 3.5 12 3.5z"
      />
      <path className="jxo-palette-dot" d="M7.5 11.5h.01M10 7.5h.01M14.5 7.5h.01" />
    </>
  ),
  maximize: () => <rect className="jxo-maximize" x="5" y="5" width="14" height="14" rx="2" />,
  search: () => <path className="jxo-search" d="M16 16l4.5 4.5M17.5 11a6.5 6.5 0 1 1-13 0 6.5 6.5 0 0 1 13 0z" />,
  minimize: () => <path className="jxo-minimize" d="M6 12h12" />,
  close: () => (
    <>
      <path className="jxo-close-a" d="M6.5 6.5l11 11" />
      <path className="jxo-close-b" d="M17.5 6.5l-11 11" />
    </>
  ),
} satisfies Record<string, Drawing>;

export type IconName = keyof typeof ICONS;

export const ICON_NAMES = Object.keys(ICONS) as IconName[];

export function Icon({ name, className }: { name: IconName; className?: string }) {
  const classes = ["jxo-icon", `jxo-icon-${name}`, className].filter(Boolean).join(" ");
  return (
    <svg
      className={classes}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {ICONS[name]()}
    </svg>
  );
}
