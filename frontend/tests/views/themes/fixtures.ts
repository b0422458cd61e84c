// The theme records the skins view's tests start from: an installed theme
// of the store and a theme status with nothing tried on, each with what a
// case changes on top.
import type { ThemeEntry, ThemeStatus } from "../../../src/api/records/themes";

export function themeEntry(id: string, extra: Partial<ThemeEntry> = {}): ThemeEntry {
  return {
    id,
    name: `Name ${id}`,
    description: "",
    dir: `/store/${id}`,
    hasNativeTheme: false,
    colors: {},
    preview: null,
    meta: { version: "1.0.0", author: null, morvaVerified: null, appearance: null, tags: [], license: null, previews: [] },
    origin: "store",
    ...extra,
  };
}

export function themeStatus(extra: Partial<ThemeStatus> = {}): ThemeStatus {
  return {
    supported: true,
    activeTheme: null,
    daemon: null,
    cdpReady: false,
    morvaRunning: false,
    nativeBackupPresent: false,
    storeDir: "/store",
    tryOnStash: false,
    recoveryRequired: false,
    ...extra,
  };
}
