// Every failure a view shows passes through one conversion: a translated
// sentence chosen by the error code, with the back end's own words kept as
// the detail behind a toggle.
import { errorCode, errorMessage } from "../api/errors";
import type { TextKey } from "../i18n";

export interface Failure {
  code: string;
  message: string;
  detail: string | null;
}

export type Translate = (key: TextKey) => string;

const CODE_TEXTS: Record<string, TextKey> = {
  network: "error.network",
  timeout: "error.timeout",
  disk_space: "error.disk_space",
  disk_write: "error.disk_write",
  permission: "error.permission",
  signature: "error.signature",
  artifact: "error.artifact",
  incompatible: "error.incompatible",
  install: "error.install",
  cancelled: "progress.cancelled",
  operation_busy: "error.busy",
  stale_expectation: "home.stale.rechecked",
  unsupported_platform: "error.unsupported",
};

export function failureTextKey(code: string): TextKey {
  return Object.prototype.hasOwnProperty.call(CODE_TEXTS, code) ? CODE_TEXTS[code] : "error.generic";
}

export function describeFailure(error: unknown, t: Translate): Failure {
  const code = errorCode(error) ?? "unknown";
  const raw = errorMessage(error).trim();
  const message = t(failureTextKey(code));
  const detail = raw !== "" && raw !== message && raw !== code ? raw : null;
  return { code, message, detail };
}

export function failureMessage(error: unknown, t: Translate): string {
  return describeFailure(error, t).message;
}

// A failure the view found itself, without a back-end detail.
export function plainFailure(message: string, code = "unknown"): Failure {
  return { code, message, detail: null };
}

// The view's own sentence and code over a failure, keeping its detail.
export function overrideFailure(error: unknown, t: Translate, message: string, code: string): Failure {
  return { ...describeFailure(error, t), message, code };
}
