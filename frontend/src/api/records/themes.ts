// The back end's records of the managed app's skins: the installed themes,
// the online catalog's skins, the theme state and a store move.

// A named group of skins, kept in the manager's settings.
export interface SkinGroup {
  id: string;
  name: string;
  skinIds: string[];
  [extra: string]: unknown;
}

export interface ThemeMeta {
  version: string | null;
  author: string | null;
  morvaVerified: string | null;
  appearance: string | null;
  tags: string[];
  license: string | null;
  previews: string[];
}

export type ThemeOrigin = "dev" | "store";

// One installed theme; the developer folder's are listed first.
export interface ThemeEntry {
  id: string;
  name: string;
  description: string;
  dir: string;
  hasNativeTheme: boolean;
  colors: Record<string, string>;
  preview: string | null;
  meta: ThemeMeta;
  origin: ThemeOrigin;
}

// One skin of the online catalog.
export interface CatalogSkin {
  id: string;
  name: string;
  version: string;
  description: string;
  author: string;
  appearance: string | null;
  license: string | null;
  tags: string[];
  morvaVerified: string | null;
  bytes: number;
  sha256: string;
  pack: string;
  preview: string;
  category: string | null;
}

export interface DaemonStatus {
  running: boolean;
  port: number;
  themeId: string | null;
  stamp: string | null;
  connectedTargets: number;
  lastError: string | null;
}

export interface ThemeStatus {
  supported: boolean;
  activeTheme: string | null;
  daemon: DaemonStatus | null;
  cdpReady: boolean;
  morvaRunning: boolean;
  nativeBackupPresent: boolean;
  storeDir: string | null;
  tryOnStash: boolean;
  recoveryRequired: boolean;
}

// What moving the theme store did.
export interface StoreMoveResult {
  from: string;
  to: string;
  moved: string[];
  skipped: string[];
}
