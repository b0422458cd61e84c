// The back end's records of an install, update or uninstall: a running or
// paused operation as the home view and its progress page read it, the
// outcome of its follow-up steps, and the historical release catalog the
// version picker offers.
import type { Json } from "../types";

// The payload of "win://download-progress" (and its macOS twin). A total of
// 0 or less means the size is not known.
export interface DownloadProgress {
  downloaded: number;
  total: number;
  source: string;
  operationId?: string | null;
}

// The progress kept in an operation snapshot: the payload without its id.
export type SnapshotProgress = Omit<DownloadProgress, "operationId">;

export type ResumeKind = "perform" | "install";

export interface OperationResume {
  kind: ResumeKind;
  installRoot: string | null;
  expectation: Json;
}

// A chosen older release or local package (the version picker's answer).
export interface HistoricalSelection {
  releaseTag: string;
  version: string;
  assetName: string;
  architecture: string;
  format: string;
  packageVersion: string | null;
  localPath: string | null;
  localFileName: string | null;
}

export interface HistoricalRequest {
  selection: HistoricalSelection;
  blockUpdates: boolean;
  expectation: Json;
  installRoot: string | null;
}

// get_operation_snapshot and get_paused_operation_snapshot.
export interface OperationSnapshot {
  id: string;
  kind: string;
  phase: string;
  progress: SnapshotProgress | null;
  paused: boolean;
  historical: HistoricalRequest | null;
  resume: OperationResume | null;
  cancellable: boolean;
  interruptible: boolean;
}

// get_operation_completion.
export interface OperationCompletion {
  id: string;
  kind: string;
  phase: string;
  state: string;
}

// The follow-up steps of an install, update or uninstall: the managed record
// and the cleanup, each with its state.
export interface AncillaryOutcome {
  primaryOk?: boolean;
  provenance?: { state?: string } | null;
  cleanup?: { state?: string } | null;
  [extra: string]: unknown;
}

// An older release of the catalog and its packages, and a package file the
// user picked.
export interface CatalogAsset {
  name: string;
  size: number;
  architecture: string;
  format: string;
  packageVersion?: string | null;
}

export interface CatalogRelease {
  tag: string;
  version: string;
  publishedAt?: string | null;
  assets: CatalogAsset[];
}

// historical_release_catalog.
export interface HistoricalCatalog {
  repository: string;
  platform: string;
  architecture: string;
  releases: CatalogRelease[];
}

// historical_pick_local_package.
export interface HistoricalPackage {
  path: string;
  fileName: string;
  size: number;
  releaseTag: string;
  version: string;
  assetName: string;
  architecture: string;
  format: string;
  packageVersion?: string | null;
}
