// Sample answers for a development build opened in an ordinary browser,
// where the shell's bridge does not exist: one for every operation of the
// command client, which loads this module only in development builds (a
// build meant for users has none of it) and checks that the two agree.
import { CONFIRMATION_REQUIRED } from "./errors";
import { cacheAndAnnounce, DEFAULT_SETTINGS, normalizeSettings, readCachedSettings } from "./settings";
import type { FrontendErrorPayload, Json, WindowSize } from "./types";

const now = Date.now();

const installed = {
  path: "C:\\Users\\dev\\AppData\\Local\\Programs\\Morva",
  version: "1.8.2",
  arch: "x64",
  source: "msix",
  packageFamilyName: "Tavren.Morva_8wekyb3d8bbwe",
  installedAt: now - 86_400_000 * 12,
};

const outcome = {
  primaryOk: true,
  provenance: { state: "ok", message: null },
  cleanup: { state: "ok", message: null },
  pending: [],
};

const stage = {
  version: "1.9.0",
  packagePath: "C:\\Users\\dev\\AppData\\Local\\qx.ilvo.morvaappmanager\\downloads\\Morva-1.9.0-x64.msix",
  sha256: "0".repeat(64),
  size: 148_897_792,
  reused: false,
};

const status = { installed, status: "managed", running: false };

const plan = {
  manifestUrl: "https://updates.example.invalid/morva/windows/latest.json",
  checksumsUrl: "https://updates.example.invalid/morva/windows/SHA256SUMS",
  packageUrl: "https://updates.example.invalid/morva/windows/Morva-1.9.0-x64.msix",
  release: { version: "1.9.0", publishedAt: new Date(now - 86_400_000 * 2).toISOString(), size: stage.size, notes: "" },
  installed,
  capabilities: { msix: true, sideloading: true, architecture: "x64", notes: [] },
  plan: { upToDate: false, currentVersion: installed.version, latestVersion: "1.9.0", route: "msix-sideload", stage },
};

const performResult = {
  success: true,
  action: "msix-sideload",
  message: "Morva 1.9.0 installed.",
  stage,
  sideload: null,
  portable: null,
  msixHealth: null,
  installed: { ...installed, version: "1.9.0" },
  fallbackAvailable: true,
  fallbackAttempted: false,
  notes: [],
  outcome,
};

const skins = [
  { id: "dusk-harbor", name: "Dusk Harbor", version: "1.2.0", author: "ILVO", appearance: "dark", verified: true, tags: ["stars"] },
  { id: "paper-lantern", name: "Paper Lantern", version: "0.9.1", author: "ILVO", appearance: "light", verified: true, tags: ["guofeng"] },
  { id: "circuit-mint", name: "Circuit Mint", version: "2.0.0", author: "community", appearance: "dark", verified: false, tags: ["tech"] },
];

const catalog = {
  version: 1,
  skins: skins.map((skin) => ({ ...skin, preview: `previews/${skin.id}.png`, package: `skins/${skin.id}.morvaskin` })),
};

// The catalog repository's raw-content address, a deployment setting of the
// development server ("VITE_SKIN_CATALOG_BASE", ending in "/"); without it
// the built-in list answers.
const CATALOG_BASE: string = import.meta.env.VITE_SKIN_CATALOG_BASE ?? "";

const SAMPLE_RAW = 'model = "vqz-5.6-sol"\nmodel_provider = "ilvo"\n\n[model_providers.ilvo]\nname = "ILVO"\nbase_url = "https://api.ilvo.qx/v1"\n';
let config: Json = {
  path: "C:\\Users\\dev\\.morva\\config.toml",
  authPath: "C:\\Users\\dev\\.morva\\auth.json",
  exists: true,
  raw: SAMPLE_RAW,
  redactedRaw: SAMPLE_RAW,
  parseError: null,
  model: "vqz-5.6-sol",
  provider: "ilvo",
  baseUrl: "https://api.ilvo.qx/v1",
  reasoningEffort: "",
  personality: "",
  approvalPolicy: "",
  sandboxMode: "",
  disableResponseStorage: false,
  goalMode: false,
  providers: [{ id: "ilvo", name: "ILVO", baseUrl: "https://api.ilvo.qx/v1", wireApi: "responses" }],
  mcpServers: [],
  backupAvailable: false,
  apiKeyConfigured: false,
  authError: null,
  morvaRunning: false,
  imageGenerationCompatibility: false,
  imageGenerationApiKeyConfigured: false,
  imageGenerationModel: "vqz-image-2",
  imageGenerationBaseUrl: "",
};

const releases = {
  platform: "windows",
  architecture: "x86_64",
  releases: [
    { releaseTag: "v1.8.2", version: "1.8.2", assetName: "Morva-1.8.2-x64.msix", publishedAt: "2025-05-02T09:00:00Z" },
    { releaseTag: "v1.7.5", version: "1.7.5", assetName: "Morva-1.7.5-x64.msix", publishedAt: "2025-03-18T09:00:00Z" },
  ],
};

const localPackage = {
  localPath: "C:\\Users\\dev\\Downloads\\Morva-1.7.5-x64.msix",
  version: "1.7.5",
  architecture: "x86_64",
  size: 146_800_640,
};

function safeCatalogPath(path: string): string {
  if (!path || path.includes("://") || path.startsWith("/") || path.includes("..") || !/^[A-Za-z0-9/_.-]+$/.test(path))
    throw new Error("invalid browser catalog path");
  return path;
}

function setConfig(patch: Json): Json {
  config = { ...config, ...patch };
  return config;
}

const token = (kind: string) => Promise.resolve(`browser-dev-token-${kind}`);
const done = () => Promise.resolve();
const answer = <T>(value: T) => Promise.resolve(structuredClone(value));

function refuseUnconfirmed(confirm: boolean): Promise<never> | undefined {
  return confirm === true ? undefined : Promise.reject(new Error(CONFIRMATION_REQUIRED));
}

export const developmentApi = {
  beginTrackedOperation: token,
  armDestructive: token,
  getOperationSnapshot: () => Promise.resolve(null),
  getPausedOperationSnapshot: () => Promise.resolve(null),
  getOperationCompletion: () => answer({ state: "completed", result: performResult }),
  frontendReady: done,
  reportFrontendError: async (payload: FrontendErrorPayload) => console.error("[frontend]", payload),
  confirmQuit: done,
  setWindowMode: async (mode: string, size?: WindowSize) => {
    const fallback = mode === "expanded" ? { width: 1100, height: 720 } : { width: 400, height: 640 };
    return { mode, ...(size ?? fallback) };
  },
  getAutostart: () => Promise.resolve(false),
  setAutostart: done,
  openUrl: async (url: string) => {
    window.open(url, "_blank", "noopener,noreferrer");
  },
  openLogsDir: done,
  openMorvaHome: done,
  getDiagnostics: () =>
    answer({
      platform: "browser",
      managerVersion: "0.5.3",
      userAgent: navigator.userAgent,
      settings: readCachedSettings(),
      configHealth: { settingsStatus: "ok", provenanceStatus: "ok" },
    }),
  getHostArchitecture: async () => (navigator.platform.toLowerCase().includes("arm") ? "aarch64" : "x86_64"),
  checkManagerUpdate: async () => ({ kind: "development" as const }),

  getSettings: async () => readCachedSettings(),
  setSettings: async (settings: Json) => cacheAndAnnounce(normalizeSettings(settings)),
  getConfigHealth: () => answer({ settingsStatus: "ok", provenanceStatus: "ok", settingsDetail: null, provenanceDetail: null }),
  restoreConfigBackup: () => answer({ settingsStatus: "ok", provenanceStatus: "ok", settingsDetail: null, provenanceDetail: null }),
  resetConfig: () => answer({ settingsStatus: "ok", provenanceStatus: "ok", settingsDetail: null, provenanceDetail: null }),
  retryAncillary: () => answer({ outcome }),

  winStatus: () => answer(status),
  winPlanUpdate: () => answer(plan),
  winPerformUpdate: (confirm: boolean) => refuseUnconfirmed(confirm) ?? answer(performResult),
  winUninstall: (confirm: boolean, purgeUserData: boolean) =>
    refuseUnconfirmed(confirm) ??
    answer({
      success: true,
      action: "remove-msix",
      message: "Morva was uninstalled.",
      installedBefore: installed,
      msix: null,
      portable: null,
      purgedUserData: purgeUserData,
      notes: [],
      outcome,
    }),
  winInstallHistoricalRelease: () => answer(performResult),
  winAdopt: () => answer(status),
  winAdoptPath: () => answer(status),
  winPickExistingInstall: () => answer(installed),
  winPickInstallDir: async () => readCachedSettings().installRoot,
  winDefaultInstallRoot: async () => DEFAULT_SETTINGS.installRoot,
  winSetInstallRoot: async (path: string) => cacheAndAnnounce(normalizeSettings({ ...readCachedSettings(), installRoot: path })),
  winResetInstallRoot: async () =>
    cacheAndAnnounce(normalizeSettings({ ...readCachedSettings(), installRoot: DEFAULT_SETTINGS.installRoot })),
  winPauseDownload: async () => true,
  winCancelDownload: async () => true,
  winDiscardDownload: done,
  winLaunch: done,
  winRestart: done,
  historicalReleaseCatalog: (platform: string, architecture: string) => answer({ ...releases, platform, architecture }),
  historicalPickLocalPackage: (_platform: string, architecture: string) => answer({ ...localPackage, architecture }),

  macStatus: () => answer({ installed: null, status: "none", running: false }),
  macPlanUpdate: () => answer({ installed: null, plan: null }),
  macPerformUpdate: () => answer({ success: true, message: "Morva updated.", outcome }),
  macInstall: () => answer({ success: true, message: "Morva installed.", outcome }),
  macInstallHistoricalRelease: () => answer({ installed: null, status: "none", running: false }),
  macUninstall: () => answer({ success: true, message: "Morva was uninstalled.", outcome }),
  macAdopt: () => answer({ installed: null, status: "none", running: false }),
  macAdoptPath: () => answer({ installed: null, status: "none", running: false }),
  macPickExistingInstall: () => Promise.resolve(null),
  macPauseDownload: async () => true,
  macCancelDownload: async () => true,
  macDiscardDownload: done,
  macLaunch: done,
  macRestart: done,

  morvaThemeList: () => answer(skins),
  morvaThemeStatus: () => answer({ state: "off", activeTheme: null, tryingOn: null, supported: true }),
  morvaThemeApply: (themeRef: string) => answer({ state: "active", activeTheme: themeRef, tryingOn: null, supported: true }),
  morvaThemeOff: () => answer({ state: "off", activeTheme: null, tryingOn: null, supported: true }),
  morvaThemeTryOn: (themeRef: string) => answer({ state: "tryingOn", activeTheme: null, tryingOn: themeRef, supported: true }),
  morvaThemeTryOnRestart: (themeRef: string) =>
    answer({ state: "tryingOn", activeTheme: null, tryingOn: themeRef, supported: true }),
  morvaThemeKeep: done,
  morvaThemeCancel: () => answer({ state: "off", activeTheme: null, tryingOn: null, supported: true }),
  morvaThemeDelete: done,
  morvaThemePreview: (themeRef: string) => answer({ themeRef, image: null }),
  morvaThemeImport: () => answer(skins[0]),
  morvaThemeImportPath: () => Promise.reject(new Error("import requires the desktop app")),
  async morvaThemeCatalog() {
    try {
      if (!CATALOG_BASE) throw new Error("no catalog address");
      const response = await fetch(`${CATALOG_BASE}index.json`, { cache: "no-store" });
      const body = response.ok ? await response.json() : null;
      if (body && Array.isArray(body.skins)) return body;
    } catch {
      // the built-in list below
    }
    return structuredClone(catalog);
  },
  morvaThemeCatalogPreview: async (preview: string) => `${CATALOG_BASE}${safeCatalogPath(preview)}`,
  morvaThemeInstallOnline: () => Promise.reject(new Error("catalog requires the desktop app")),
  morvaThemePickStoreDir: () => answer({ path: "C:\\Users\\dev\\Documents\\Morva Skins", migrated: 0, skipped: 0 }),
  morvaThemeOpenStore: done,

  morvaConfigGet: () => answer(config),
  morvaConfigValidate: () => answer({ valid: true, error: null }),
  morvaConfigSaveRaw: (raw: string) => answer(setConfig({ raw, redactedRaw: raw, backupAvailable: true })),
  morvaConfigSaveBasic: (input: Json) => answer(setConfig({ ...input, backupAvailable: true })),
  morvaConfigRestoreBackup: () => answer(config),
  morvaConfigSetApiKey: () => answer(setConfig({ apiKeyConfigured: true })),
  morvaConfigDeleteApiKey: () => answer(setConfig({ apiKeyConfigured: false })),
  morvaConfigSetImageGenerationApiKey: (_apiKey: string, model: string, baseUrl: string) =>
    answer(
      setConfig({ imageGenerationApiKeyConfigured: true, imageGenerationModel: model, imageGenerationBaseUrl: baseUrl }),
    ),
  morvaConfigDeleteImageGenerationApiKey: () =>
    answer(setConfig({ imageGenerationApiKeyConfigured: false, imageGenerationBaseUrl: "" })),
  morvaConfigUpsertMcp: (input: Json) => {
    const servers = (config.mcpServers as Json[]).filter((m) => m.name !== (input.originalName ?? input.name));
    return answer(setConfig({ mcpServers: [...servers, { ...input, hasSensitiveValues: false }] }));
  },
  morvaConfigDeleteMcp: (name: string) =>
    answer(setConfig({ mcpServers: (config.mcpServers as Json[]).filter((m) => m.name !== name) })),
  morvaConfigFetchModels: () => answer(["vqz-5.6-sol", "vqz-5.6-mini"]),
  morvaConfigFetchImageModels: () => answer(["vqz-image-2"]),
} satisfies Record<string, (...args: never[]) => Promise<unknown>>;
