// The client's own types: what its operations take, what it builds itself
// and the few answers only it reads. The back end's records that the views
// read are described in records/.

export type Json = Record<string, unknown>;

export type OperationKind = "install" | "update" | "uninstall" | (string & {});
export type Platform = "windows" | "macos" | (string & {});

export interface FrontendErrorPayload {
  kind: string;
  message: string;
  stack: string | null;
  componentStack: string | null;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface WindowModeAnswer {
  mode: string;
  width: number;
  height: number;
}

export type ManagerUpdateHandle =
  | { kind: "development" }
  | { kind: "unavailable" }
  | { kind: "none" }
  | {
      kind: "available";
      version: string;
      currentVersion: string;
      body: string | null;
      installAndRelaunch: () => Promise<void>;
      discard: () => void;
    };

// A release of the managed app chosen in the version picker: an older
// release of the catalog or a local package.
export interface HistoricalRelease {
  releaseTag: string | null;
  assetName: string | null;
  localPath: string | null;
  architecture: string | null;
  [extra: string]: unknown;
}

export interface AncillaryRetryRequest {
  actions: string[];
  purgeUserData?: boolean;
  [extra: string]: unknown;
}
