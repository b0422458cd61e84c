// The record of an install whose managed record may be missing, kept in the
// page's session storage so that it survives a reload.
export const MARKER_KEY = "jxo.win.provenance-recovery";

export interface RecoveryMarker {
  state: "present" | "unknown";
  token: string | null;
}

export function parseMarker(text: string | null): RecoveryMarker | null {
  if (text === null) return null;
  if (text === "present" || text === "unknown") return { state: text, token: null };
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== "object") return null;
    const { state, token } = value as { state?: unknown; token?: unknown };
    if (state !== "present" && state !== "unknown") return null;
    if (token !== undefined && token !== null && typeof token !== "string") return null;
    return { state, token: typeof token === "string" ? token : null };
  } catch {
    return null;
  }
}

export function readMarker(): RecoveryMarker | null {
  try {
    return parseMarker(window.sessionStorage.getItem(MARKER_KEY));
  } catch {
    return null;
  }
}

export function writeMarker(marker: RecoveryMarker | null): void {
  try {
    if (marker === null) window.sessionStorage.removeItem(MARKER_KEY);
    else window.sessionStorage.setItem(MARKER_KEY, JSON.stringify(marker));
  } catch {
    // Storage refused: the marker lives in memory only.
  }
}

// Clearing the marker of a token: the stored one when it is that token's; in
// memory the held one is replaced by the stored marker of another token, or
// by none; a held marker of another token stays.
export function clearedMarker(held: RecoveryMarker | null, token: string): RecoveryMarker | null {
  const stored = readMarker();
  let rest = stored;
  if (stored && stored.token === token) {
    writeMarker(null);
    rest = null;
  }
  if (!held || held.token !== token) return held;
  return rest && rest.token !== token ? rest : null;
}
