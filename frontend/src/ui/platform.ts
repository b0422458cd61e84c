// Which desktop the interface runs on, from the browser's platform text and
// user agent: the shell presents itself as the Windows build.
export type PlatformName = "macos" | "windows" | "other";

export function currentPlatform(): PlatformName {
  const platform = (typeof navigator === "undefined" ? "" : navigator.platform || "").toLowerCase();
  const agent = (typeof navigator === "undefined" ? "" : navigator.userAgent || "").toLowerCase();
  if (platform.startsWith("mac") || agent.includes("mac os") || agent.includes("macintosh")) return "macos";
  if (platform.startsWith("win") || agent.includes("windows")) return "windows";
  return "other";
}

export function isWindows(): boolean {
  return currentPlatform() === "windows";
}
