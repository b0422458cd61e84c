// The back end's records of a running or paused install or update, as the
// home view and its progress page read them, and the interface's own record
// of a paused download.
import type { Json } from "../client";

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

// What lets a paused download be resumed: built by the update and install
// flows when a pause is delivered, and from a paused snapshot after a reload.
export interface PausedContext {
  kind: ResumeKind;
  dl: DownloadProgress | null;
  installRoot?: string | null;
  resume?: OperationResume | null;
  historical?: HistoricalRequest | null;
}

// The resume kind of an operation that has no resume record of its own.
export function resumeKindForOperation(kind: string | null | undefined): ResumeKind | null {
  if (kind === "install") return "install";
  if (kind === "update") return "perform";
  return null;
}
