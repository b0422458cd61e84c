// The shared formats of figures, dates and paths.

export function formatMegabytes(bytes: number): string {
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

// A number is Unix seconds; any other value is read as a date text.
export function formatDateTime(value: number | string | null | undefined, locale?: string): string | null {
  if (value === null || value === undefined || value === "") return null;
  const date = typeof value === "number" ? new Date(value * 1000) : new Date(String(value));
  if (Number.isNaN(date.getTime())) return null;
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(date);
  } catch {
    return date.toLocaleString();
  }
}

// Where the managed app keeps its home, as the user would type it.
export function morvaHomeDisplayPath(platform: string): string {
  return platform === "windows" ? "%USERPROFILE%\\.morva" : "~/.morva";
}

export function comparablePath(path: string): string {
  return path.trim().replace(/[\\/]+$/, "").replace(/\//g, "\\").toLowerCase();
}

export function samePath(a: string, b: string): boolean {
  return comparablePath(a) === comparablePath(b);
}

// A version, figure or path set inside translated text: isolated and left to
// right, so that a right-to-left sentence does not reorder its characters.
export function ltrIsland(text: string): string {
  return `\u2066${text}\u2069`;
}
