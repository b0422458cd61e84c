// The command client: the interface's one way to the back end. Every view
// calls `managerApi`, one operation per command, and reads failures through
// `errorCode` and `errorMessage`.
//
// Each call decides anew where it goes. With the shell's bridge on the
// window it invokes the command. Without it, a development build answers
// from sample data (a page opened in an ordinary browser), and a build meant
// for users refuses: a late or missing bridge must never look like a
// manager that did the work.
import { BACKEND_UNAVAILABLE, invokeCommand, shellBridge } from "./bridge";
import { checkMacReport, checkMacStatus, checkWinReport, checkWinStatus } from "./checks";
import { CONFIRMATION_REQUIRED } from "./errors";
import type { AncillaryOutcome } from "./records/operations";
import type { FrontendSettings } from "./records/settings";
import { cacheAndAnnounce, normalizeSettings, readCachedSettings } from "./settings";
import type {
  AncillaryRetryRequest,
  FrontendErrorPayload,
  HistoricalRelease,
  Json,
  ManagerUpdateHandle,
  OperationKind,
  Platform,
  WindowModeAnswer,
  WindowSize,
} from "./types";

export {
  CONFIRMATION_REQUIRED,
  errorCode,
  errorMessage,
  isDownloadCancelled,
  type CommandError,
} from "./errors";
export { DEFAULT_SETTINGS, SETTINGS_CHANGED_EVENT, defaultSettings, normalizeSettings } from "./settings";
export type { FrontendSettings } from "./records/settings";
export { BACKEND_UNAVAILABLE, invokeCommand, listenEvent, shellBridge, type ShellEvent } from "./bridge";
export type * from "./types";

export function hasAncillaryFailure(outcome: AncillaryOutcome | null | undefined): boolean {
  if (!outcome || outcome.primaryOk !== true) return false;
  return outcome.provenance?.state === "failed" || outcome.cleanup?.state === "failed";
}

const call = invokeCommand;

async function nothing(command: string, args?: Json): Promise<void> {
  await call(command, args);
}

async function savedSettings(command: string, args?: Json): Promise<FrontendSettings> {
  return cacheAndAnnounce(normalizeSettings(await call(command, args)));
}

function refuseUnconfirmed(confirm: unknown): Promise<never> | undefined {
  return confirm === true ? undefined : Promise.reject(new Error(CONFIRMATION_REQUIRED));
}

const arm = (kind: OperationKind) => call<string>("arm_destructive", { kind });
const begin = (kind: OperationKind) => call<string>("begin_operation", { kind });

// The token of an install of an older release: an install that replaces one
// is destructive, a fresh one is only tracked.
function installToken(token: string | null | undefined, replaces: unknown): Promise<string> {
  if (token) return Promise.resolve(token);
  return replaces ? arm("update") : begin("install");
}

function releaseKeys(release: HistoricalRelease): Json {
  return {
    releaseTag: release.releaseTag ?? null,
    assetName: release.assetName ?? null,
    localPath: release.localPath ?? null,
    architecture: release.architecture ?? null,
  };
}

function restartProcess(): Promise<unknown> {
  const restart = shellBridge()?.process?.restart;
  if (typeof restart !== "function") return Promise.reject(new Error(BACKEND_UNAVAILABLE));
  return restart();
}

const desktopApi = {
  // --- operations and readiness
  beginTrackedOperation: (kind: OperationKind) => begin(kind),
  armDestructive: (kind: OperationKind) => arm(kind),
  getOperationSnapshot: <T = Json>() => call<T | null>("get_operation_snapshot"),
  getPausedOperationSnapshot: <T = Json>() => call<T | null>("get_paused_operation_snapshot"),
  getOperationCompletion: <T = Json>(token: string) => call<T>("get_operation_completion", { token }),
  frontendReady: (lang: string, generation: number, token: string) =>
    nothing("frontend_ready", { lang, generation, token }),
  async reportFrontendError(payload: FrontendErrorPayload): Promise<void> {
    try {
      await call("log_frontend_error", { payload });
    } catch (failure) {
      console.error("[frontend]", payload, failure);
    }
  },
  confirmQuit: () => nothing("confirm_quit"),
  setWindowMode: (mode: string, size?: WindowSize) =>
    call<WindowModeAnswer>("set_window_mode", size ? { mode, width: size.width, height: size.height } : { mode }),
  getAutostart: () => call<boolean>("get_autostart"),
  setAutostart: (enabled: boolean) => nothing("set_autostart", { enabled }),
  openUrl: (url: string) => nothing("open_url", { url }),
  openLogsDir: () => nothing("open_logs_dir"),
  openMorvaHome: () => nothing("open_morva_home"),
  getDiagnostics: <T = Json>() => call<T>("get_diagnostics"),
  getHostArchitecture: () => call<string>("get_host_architecture"),
  async checkManagerUpdate(): Promise<ManagerUpdateHandle> {
    let answer: unknown;
    try {
      answer = await call("manager_check_update");
    } catch {
      return { kind: "unavailable" };
    }
    if (answer === null || answer === undefined) return { kind: "none" };
    const update = answer as { version?: unknown; currentVersion?: unknown; body?: unknown };
    const version = String(update.version ?? "");
    const currentVersion = String(update.currentVersion ?? "");
    return {
      kind: "available",
      version,
      currentVersion,
      body: typeof update.body === "string" ? update.body : null,
      async installAndRelaunch() {
        await call("manager_install_update", { expectedVersion: version, expectedCurrentVersion: currentVersion });
        await restartProcess();
      },
      discard() {},
    };
  },

  // --- settings and configuration health
  async getSettings(): Promise<FrontendSettings> {
    try {
      return normalizeSettings(await call("get_settings"));
    } catch {
      return readCachedSettings();
    }
  },
  setSettings: (settings: Partial<FrontendSettings>) =>
    savedSettings("set_settings", { settings: normalizeSettings(settings) }),
  getConfigHealth: <T = Json>() => call<T>("get_config_health"),
  restoreConfigBackup: <T = Json>(which: string) => call<T>("restore_config_backup", { which }),
  resetConfig: <T = Json>(which: string) => call<T>("reset_config", { which }),
  async retryAncillary<T = Json>(request: AncillaryRetryRequest): Promise<T> {
    const purge = request.purgeUserData === true && Array.isArray(request.actions) && request.actions.includes("purge_user_data");
    const token = purge ? await arm("uninstall") : null;
    return call<T>("retry_ancillary", { request, confirm: purge ? true : null, token });
  },

  // --- Windows install and update
  winStatus: async <T = Json>() => checkWinStatus<T>(await call("win_status")),
  winPlanUpdate: async <T = Json>() => checkWinReport<T>(await call("win_plan_update")),
  async winPerformUpdate<T = Json>(
    confirm: boolean,
    expected: unknown,
    installRoot?: string | null,
    token?: string | null,
    resumeKind?: string,
  ): Promise<T> {
    const refused = refuseUnconfirmed(confirm);
    if (refused) return refused;
    const armed = token || (await arm("update"));
    return call<T>("win_perform_update", {
      confirm,
      token: armed,
      installRoot: installRoot ?? null,
      expected,
      resumeKind: resumeKind ?? "perform",
    });
  },
  async winUninstall<T = Json>(confirm: boolean, purgeUserData: boolean): Promise<T> {
    const refused = refuseUnconfirmed(confirm);
    if (refused) return refused;
    const token = await arm("uninstall");
    return call<T>("win_uninstall", { confirm, token, purgeUserData });
  },
  async winInstallHistoricalRelease<T = Json>(
    release: HistoricalRelease,
    blockUpdates: boolean,
    expected: { currentPath?: string | null; [extra: string]: unknown } | null,
    token?: string | null,
    installRoot?: string | null,
  ): Promise<T> {
    const armed = await installToken(token, expected?.currentPath);
    return call<T>("win_install_historical_release", {
      confirm: true,
      token: armed,
      ...releaseKeys(release),
      blockUpdates,
      installRoot: installRoot ?? null,
      expected,
    });
  },
  winAdopt: <T = Json>() => call<T>("win_adopt"),
  winAdoptPath: <T = Json>(path: string) => call<T>("win_adopt_path", { path }),
  winPickExistingInstall: <T = Json>() => call<T | null>("win_pick_existing_install"),
  winPickInstallDir: <T = string | null>() => call<T>("win_pick_install_dir"),
  winDefaultInstallRoot: <T = string>() => call<T>("win_default_install_root"),
  winSetInstallRoot: (path: string) => savedSettings("win_set_install_root", { path }),
  winResetInstallRoot: () => savedSettings("win_reset_install_root"),
  winPauseDownload: (operationId: string) => call<boolean>("win_pause_download", { operationId }),
  winCancelDownload: (operationId: string) => call<boolean>("win_cancel_download", { operationId }),
  winDiscardDownload: () => nothing("win_discard_download"),
  winLaunch: () => nothing("win_launch_morva"),
  winRestart: () => nothing("win_restart_morva"),
  historicalReleaseCatalog: <T = Json>(_platform: Platform, architecture: string) =>
    call<T>("historical_release_catalog", { architecture }),
  historicalPickLocalPackage: <T = Json>(_platform: Platform, architecture: string) =>
    call<T>("historical_pick_local_package", { architecture }),

  // --- macOS install and update
  macStatus: async <T = Json>() => checkMacStatus<T>(await call("mac_status")),
  macPlanUpdate: async <T = Json>(simulatedBuild?: number | null) =>
    checkMacReport<T>(await call("mac_plan_update", { simulatedBuild: simulatedBuild ?? null })),
  async macPerformUpdate<T = Json>(expected: unknown): Promise<T> {
    const token = await arm("update");
    return call<T>("mac_perform_update", { confirm: true, token, expected });
  },
  macInstall: <T = Json>(target: { targetBuild?: unknown; targetVersion?: unknown }) =>
    call<T>("mac_install", { expectedTargetBuild: target.targetBuild, expectedTargetVersion: target.targetVersion }),
  async macInstallHistoricalRelease<T = Json>(
    release: HistoricalRelease,
    blockUpdates: boolean,
    current: { path?: string | null; build?: number | null } | null,
    token?: string | null,
  ): Promise<T> {
    const armed = await installToken(token, current?.path);
    const result = await call("mac_install_historical_release", {
      confirm: true,
      token: armed,
      ...releaseKeys(release),
      blockUpdates,
      expectedCurrentPath: current?.path ?? null,
      expectedCurrentBuild: current?.build ?? null,
    });
    return checkMacStatus<T>(result);
  },
  async macUninstall<T = Json>(keepMorvaHome: boolean): Promise<T> {
    const token = await arm("uninstall");
    return call<T>("mac_uninstall", { confirm: true, token, keepMorvaHome });
  },
  macAdopt: <T = Json>() => call<T>("mac_adopt"),
  macAdoptPath: <T = Json>(path: string) => call<T>("mac_adopt_path", { path }),
  macPickExistingInstall: <T = Json>() => call<T | null>("mac_pick_existing_install"),
  macPauseDownload: (operationId: string) => call<boolean>("mac_pause_download", { operationId }),
  macCancelDownload: (operationId: string) => call<boolean>("mac_cancel_download", { operationId }),
  macDiscardDownload: () => nothing("mac_discard_download"),
  macLaunch: () => nothing("mac_launch_morva"),
  macRestart: () => nothing("mac_restart_morva"),

  // --- themes
  morvaThemeList: <T = Json[]>() => call<T>("morva_theme_list"),
  morvaThemeStatus: <T = Json>() => call<T>("morva_theme_status"),
  morvaThemeApply: <T = Json>(themeRef: string) => call<T>("morva_theme_apply", { themeRef }),
  morvaThemeOff: <T = Json>(full: boolean) => call<T>("morva_theme_off", { full }),
  morvaThemeTryOn: <T = Json>(themeRef: string) => call<T>("morva_theme_try_on", { themeRef }),
  morvaThemeTryOnRestart: <T = Json>(themeRef: string) => call<T>("morva_theme_try_on_restart", { themeRef }),
  morvaThemeKeep: <T = void>(themeRef: string) => call<T>("morva_theme_keep", { themeRef }),
  morvaThemeCancel: <T = Json>() => call<T>("morva_theme_cancel"),
  morvaThemeDelete: <T = void>(themeRef: string) => call<T>("morva_theme_delete", { themeRef }),
  morvaThemePreview: <T = Json>(themeRef: string) => call<T>("morva_theme_preview", { themeRef }),
  morvaThemeImport: <T = Json>() => call<T>("morva_theme_import"),
  morvaThemeImportPath: <T = Json>(path: string) => call<T>("morva_theme_import_path", { path }),
  morvaThemeCatalog: <T = Json>() => call<T>("morva_theme_catalog"),
  morvaThemeCatalogPreview: <T = string>(preview: string, version?: string | null) =>
    call<T>("morva_theme_catalog_preview", { preview, version }),
  morvaThemeInstallOnline: <T = Json>(skinId: string) => call<T>("morva_theme_install_online", { skinId }),
  morvaThemePickStoreDir: <T = Json>() => call<T>("morva_theme_pick_store_dir"),
  morvaThemeOpenStore: <T = void>() => call<T>("morva_theme_open_store"),

  // --- the managed app's configuration
  morvaConfigGet: <T = Json>() => call<T>("morva_config_get"),
  morvaConfigValidate: <T = Json>(raw: string) => call<T>("morva_config_validate", { raw }),
  morvaConfigSaveRaw: <T = Json>(raw: string) => call<T>("morva_config_save_raw", { raw }),
  morvaConfigSaveBasic: <T = Json>(input: Json) => call<T>("morva_config_save_basic", { input }),
  morvaConfigRestoreBackup: <T = Json>() => call<T>("morva_config_restore_backup"),
  morvaConfigSetApiKey: <T = Json>(apiKey: string) => call<T>("morva_config_set_api_key", { apiKey }),
  morvaConfigDeleteApiKey: <T = Json>() => call<T>("morva_config_delete_api_key"),
  morvaConfigSetImageGenerationApiKey: <T = Json>(apiKey: string, model: string, baseUrl: string) =>
    call<T>("morva_config_set_image_generation_api_key", { apiKey, model, baseUrl }),
  morvaConfigDeleteImageGenerationApiKey: <T = Json>() => call<T>("morva_config_delete_image_generation_api_key"),
  morvaConfigUpsertMcp: <T = Json>(input: Json) => call<T>("morva_config_upsert_mcp", { input }),
  morvaConfigDeleteMcp: <T = Json>(name: string) => call<T>("morva_config_delete_mcp", { name }),
  morvaConfigFetchModels: <T = Json>(baseUrl: string) => call<T>("morva_config_fetch_models", { baseUrl }),
  morvaConfigFetchImageModels: <T = Json>() => call<T>("morva_config_fetch_image_models"),
};

export type ManagerApi = typeof desktopApi;
type Operation = keyof ManagerApi;

// What a build meant for users answers without the bridge: the three
// operations that never reject keep that promise, every other one refuses.
const withoutBackend: Partial<Record<Operation, (...args: never[]) => Promise<unknown>>> = {
  async reportFrontendError(payload: FrontendErrorPayload) {
    console.error("[frontend]", payload, BACKEND_UNAVAILABLE);
  },
  async checkManagerUpdate(): Promise<ManagerUpdateHandle> {
    return { kind: "unavailable" };
  },
  async getSettings() {
    return readCachedSettings();
  },
};

// The development build's sample answers: one for every operation and no
// other (a list that differs does not compile).
type Samples = (typeof import("./devFallback"))["developmentApi"];
type SameOperations<T> = [Exclude<keyof T, Operation> | Exclude<Operation, keyof T>] extends [never] ? T : never;

async function withoutBridge(operation: Operation, args: unknown[]): Promise<unknown> {
  if (import.meta.env.DEV) {
    const { developmentApi }: { developmentApi: SameOperations<Samples> } = await import("./devFallback");
    return (developmentApi[operation] as (...a: unknown[]) => Promise<unknown>)(...args);
  }
  const answer = withoutBackend[operation] as ((...a: unknown[]) => Promise<unknown>) | undefined;
  if (answer) return answer(...args);
  throw new Error(BACKEND_UNAVAILABLE);
}

function routed(): ManagerApi {
  const api = {} as Record<Operation, unknown>;
  for (const operation of Object.keys(desktopApi) as Operation[]) {
    const desktop = desktopApi[operation] as (...args: unknown[]) => Promise<unknown>;
    api[operation] = (...args: unknown[]) => (shellBridge() ? desktop(...args) : withoutBridge(operation, args));
  }
  return Object.freeze(api) as ManagerApi;
}

export const managerApi: ManagerApi = routed();
