// The back end's records of the managed app's Windows install as the home
// view reads them: the install, its status, the update plan and the result
// of an install or update.
import type { AncillaryOutcome } from "./operations";

// InstalledWindowsMorva as the home view reads it (macOS installs add a build).
export interface ShownInstall {
  path: string;
  version?: string | null;
  source?: string | null;
  build?: number | null;
  shortVersion?: string | null;
  arch?: string | null;
}

export interface WinStatus {
  installed: ShownInstall | null;
  status: "none" | "managed" | "external" | string;
  running: boolean;
}

export interface WinPlanDetail {
  upToDate: boolean;
  currentVersion: string | null;
  latestVersion: string;
  packageMoniker: string;
  packageUrl?: string;
  downloadSize: number | null;
  sha256?: string;
  route: "msix-sideload" | "portable-fallback" | string;
  portableFallbackReady?: boolean;
  warnings?: string[];
}

export interface WinPlan {
  release?: { releasedAt?: string | null } | null;
  installed: ShownInstall | null;
  capabilities?: { appInstaller?: { state?: string | null } | null; recommendation?: string | null } | null;
  plan: WinPlanDetail | null;
}

export interface WinPerformResult {
  success: boolean;
  action: string;
  message: string;
  stage: { upToDate?: boolean | null } | null;
  installed: ShownInstall | null;
  fallbackAttempted: boolean;
  notes: string[];
  outcome: AncillaryOutcome | null;
}
