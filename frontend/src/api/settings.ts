// The interface's copy of the manager's settings: the defaults, the
// normaliser every settings object passes through on its way in and out,
// and the cache in local storage with its page event.
import type { FrontendSettings, SkippedMorvaUpdate, UpdateSource } from "./records/settings";
import type { SkinGroup } from "./records/themes";

export const SETTINGS_CHANGED_EVENT = "jxo:settings-changed";
export const SETTINGS_CACHE_KEY = "jxo.settings";

export const MIN_CHECK_INTERVAL_SECONDS = 60;
export const MAX_CHECK_INTERVAL_SECONDS = 604800;
const DEFAULT_CHECK_INTERVAL_SECONDS = 900;

export const DEFAULT_SETTINGS: Readonly<FrontendSettings> = Object.freeze({
  source: "auto",
  customUrl: "",
  autoCheck: true,
  checkOnStartup: true,
  periodicCheck: true,
  periodicCheckIntervalSeconds: DEFAULT_CHECK_INTERVAL_SECONDS,
  askBefore: true,
  signedOnly: true,
  confirmClose: true,
  windowsInstallMode: "msix",
  installRoot: "%LOCALAPPDATA%\\Programs\\Morva",
  proxyMode: "system",
  customProxyUrl: "",
  disableMorvaSelfUpdates: false,
  skippedMorvaUpdate: null,
  morvaTheme: null,
  morvaThemeDir: null,
  morvaThemeStoreDir: null,
  skinGroups: [] as SkinGroup[],
});

export function defaultSettings(): FrontendSettings {
  return { ...DEFAULT_SETTINGS, skinGroups: [] };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function trimmedText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function nonBlankOrNull(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

function skippedUpdate(value: unknown): SkippedMorvaUpdate | null {
  if (!isObject(value)) return null;
  const { platform, target, version } = value;
  if (platform !== "macos" && platform !== "windows") return null;
  if (typeof target !== "string" || target.trim() === "") return null;
  if (typeof version !== "string" || version.trim() === "") return null;
  const skippedAt = Number(value.skippedAt);
  if (!Number.isFinite(skippedAt)) return null;
  return { platform, target: target.trim(), version: version.trim(), skippedAt: Math.max(0, Math.floor(skippedAt)) };
}

export function normalizeSettings(input: unknown): FrontendSettings {
  const given = isObject(input) ? input : {};
  const out: FrontendSettings = { ...defaultSettings(), ...given } as FrontendSettings;

  const autoCheck = typeof given.autoCheck === "boolean" ? given.autoCheck : true;
  const periodicCheck = typeof given.periodicCheck === "boolean" ? given.periodicCheck : autoCheck;
  out.periodicCheck = periodicCheck;
  out.autoCheck = periodicCheck;
  out.checkOnStartup = typeof given.checkOnStartup === "boolean" ? given.checkOnStartup : autoCheck;

  out.customUrl = trimmedText(given.customUrl);
  out.customProxyUrl = trimmedText(given.customProxyUrl);

  out.source = given.source === undefined || given.source === null ? "auto" : (given.source as UpdateSource);
  if (out.source === "custom" && out.customUrl === "") out.source = "auto";

  const proxyMode = given.proxyMode;
  out.proxyMode = proxyMode === "direct" || proxyMode === "custom" || proxyMode === "system" ? proxyMode : "system";
  if (out.proxyMode === "custom" && out.customProxyUrl === "") out.proxyMode = "system";

  const interval = Number(given.periodicCheckIntervalSeconds);
  out.periodicCheckIntervalSeconds = Number.isFinite(interval)
    ? Math.min(MAX_CHECK_INTERVAL_SECONDS, Math.max(MIN_CHECK_INTERVAL_SECONDS, Math.floor(interval)))
    : DEFAULT_CHECK_INTERVAL_SECONDS;

  out.signedOnly = true;
  out.disableMorvaSelfUpdates = typeof given.disableMorvaSelfUpdates === "boolean" ? given.disableMorvaSelfUpdates : false;
  out.skippedMorvaUpdate = skippedUpdate(given.skippedMorvaUpdate);
  out.morvaTheme = nonBlankOrNull(given.morvaTheme);
  out.morvaThemeDir = nonBlankOrNull(given.morvaThemeDir);
  out.morvaThemeStoreDir = nonBlankOrNull(given.morvaThemeStoreDir);
  return out;
}

export function readCachedSettings(): FrontendSettings {
  try {
    const text = window.localStorage.getItem(SETTINGS_CACHE_KEY);
    if (text === null) return defaultSettings();
    return normalizeSettings(JSON.parse(text));
  } catch {
    return defaultSettings();
  }
}

// Stores the settings just saved and announces them. A storage that refuses
// the write loses only the cache: the settings are saved all the same.
export function cacheAndAnnounce(settings: FrontendSettings): FrontendSettings {
  try {
    window.localStorage.setItem(SETTINGS_CACHE_KEY, JSON.stringify(settings));
  } catch {
    // the cache is a convenience; the back end holds the settings
  }
  window.dispatchEvent(new CustomEvent(SETTINGS_CHANGED_EVENT, { detail: settings }));
  return settings;
}
