// The appearance: the stored mode ("system", "light" or "dark"), the
// system's colour preference, and the resolved theme the stylesheet reads
// from `data-theme`. The boot resolves it before the first paint.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useSwitchAfterPaint, withViewTransition } from "./viewTransition";

export type ThemeMode = "system" | "light" | "dark";
export type Theme = "light" | "dark";

export const THEME_STORAGE_KEY = "jxo.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

// Any stored value other than the three modes counts as "dark".
export function readThemeMode(): ThemeMode {
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY);
    return stored === "system" || stored === "light" ? stored : "dark";
  } catch {
    return "dark";
  }
}

function darkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

// Dark when the page cannot evaluate media queries.
export function systemTheme(): Theme {
  const query = darkQuery();
  return !query || query.matches ? "dark" : "light";
}

export function resolveTheme(mode: ThemeMode, system: Theme): Theme {
  return mode === "system" ? system : mode;
}

export function resolveInitialTheme(): Theme {
  return resolveTheme(readThemeMode(), systemTheme());
}

export interface ThemeValue {
  // The mode chosen last; the page shows it a frame before it takes effect.
  mode: ThemeMode;
  // The appearance the page has now.
  resolved: Theme;
  setMode: (mode: ThemeMode) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

function publish(theme: Theme): void {
  document.documentElement.dataset.theme = theme;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [mode, setModeState] = useState<ThemeMode>(readThemeMode);
  const [applied, setApplied] = useState<ThemeMode>(mode);
  const [system, setSystem] = useState<Theme>(systemTheme);
  const resolved = resolveTheme(applied, system);

  useEffect(() => publish(resolved), [resolved]);

  // The preference is always tracked; only the "system" mode shows it.
  useEffect(() => {
    const query = darkQuery();
    if (!query) return;
    const onChange = () => {
      const next: Theme = query.matches ? "dark" : "light";
      if (readThemeMode() === "system") {
        withViewTransition(() => {
          publish(next);
          setSystem(next);
        });
      } else {
        setSystem(next);
      }
    };
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);

  // The choice shows at once; the new appearance, which restyles the whole
  // page, follows once that has been painted.
  const switchAfterPaint = useSwitchAfterPaint();
  const setMode = useCallback(
    (next: ThemeMode) => {
      try {
        window.localStorage.setItem(THEME_STORAGE_KEY, next);
      } catch {
        // the choice then lasts for this page only
      }
      setModeState(next);
      switchAfterPaint(() => {
        publish(resolveTheme(next, systemTheme()));
        setApplied(next);
      });
    },
    [switchAfterPaint],
  );

  const value = useMemo<ThemeValue>(() => ({ mode, resolved, setMode }), [mode, resolved, setMode]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used within ThemeProvider");
  return value;
}
