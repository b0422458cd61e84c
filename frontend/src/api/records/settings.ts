// The back end's records of the manager's own settings and state files: the
// settings as the interface holds them, the health of the two files and the
// diagnostics report.
import type { SkinGroup } from "./themes";

export type UpdateSource = "auto" | "mirror" | "official" | "custom" | (string & {});
export type ProxyMode = "system" | "direct" | "custom";

export interface SkippedMorvaUpdate {
  platform: "windows" | "macos";
  target: string;
  version: string;
  skippedAt: number;
}

export interface FrontendSettings {
  source: UpdateSource;
  customUrl: string;
  autoCheck: boolean;
  checkOnStartup: boolean;
  periodicCheck: boolean;
  periodicCheckIntervalSeconds: number;
  askBefore: boolean;
  signedOnly: boolean;
  confirmClose: boolean;
  windowsInstallMode: "msix" | "portable" | (string & {});
  installRoot: string;
  proxyMode: ProxyMode;
  customProxyUrl: string;
  disableMorvaSelfUpdates: boolean;
  skippedMorvaUpdate: SkippedMorvaUpdate | null;
  morvaTheme: string | null;
  morvaThemeDir: string | null;
  morvaThemeStoreDir: string | null;
  skinGroups: SkinGroup[];
  schemaVersion?: number;
  [extra: string]: unknown;
}

export interface ConfigHealth {
  settingsStatus: string;
  provenanceStatus: string;
  unknownSource: string | null;
  detail: string | null;
}

export interface DiagnosticsReport {
  appVersion: string;
  os: string;
  arch: string;
  locale: string | null;
  updateSource: string;
  customSourceHost: string | null;
  windowsInstallMode: string | null;
  installStatus: string;
  configHealth: ConfigHealth;
  logsDir: string | null;
  recentErrors: string[];
  logTail: string;
  generatedAtUnix: number;
}

// get_config_health, restore_config_backup and reset_config as the settings
// view reads them: the health with the backups on hand.
export interface HealthAnswer extends ConfigHealth {
  settingsBackupAvailable: boolean;
  provenanceBackupAvailable: boolean;
}
