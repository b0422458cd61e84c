// The interface's own record of a paused download: what lets it be resumed.
import type { DownloadProgress, HistoricalRequest, OperationResume, ResumeKind } from "../../api/records/operations";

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
