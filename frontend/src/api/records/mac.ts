// The back end's records of the managed app's macOS install as the home view
// reads them: the install with its build, its status, the update plan and
// what an update reports besides its outcome.
import type { AncillaryOutcome } from "./operations";
import type { ShownInstall } from "./windows";

export interface MacInstall extends ShownInstall {
  build: number;
  shortVersion: string;
}

export interface MacStatus {
  installed: MacInstall | null;
  status: string;
  running: boolean;
  ambiguousPaths?: string[];
  outcome?: AncillaryOutcome;
}

export interface MacPlanDetail {
  upToDate: boolean;
  currentBuild: number;
  latestBuild: number;
  latestShortVersion: string;
  downloadSize: number;
}

export interface MacPlan {
  installed: MacInstall | null;
  plan: MacPlanDetail | null;
  installedPubDate: string | null;
  latestPubDate: string | null;
}

export interface MacResult {
  rolledBack?: boolean;
  relaunchFailed?: boolean;
  warning?: string | null;
}
