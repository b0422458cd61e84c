// Reading failures. A failed command rejects with the back end's
// {code, message}; the views read every failure through these functions.

export const CONFIRMATION_REQUIRED = "explicit confirmation is required";

export interface CommandError {
  code: string;
  message: string;
}

function isBlank(text: string): boolean {
  return text.trim() === "";
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !(value instanceof Error);
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (isRecord(error) && (typeof error.message === "string" || typeof error.code === "string")) {
    if (typeof error.message === "string" && !isBlank(error.message)) return error.message;
    if (typeof error.code === "string" && !isBlank(error.code)) return error.code;
    try {
      const text = JSON.stringify(error);
      if (typeof text === "string") return text;
    } catch {
      // not serialisable: its string form below
    }
  }
  return String(error);
}

export function errorCode(error: unknown): string | null {
  if (isRecord(error) && typeof error.code === "string" && !isBlank(error.code)) return error.code;
  return null;
}

export function isDownloadCancelled(error: unknown): boolean {
  return errorMessage(error).toLowerCase().includes("download cancelled");
}

export function contractMismatch(what: string): CommandError {
  return {
    code: "contract_mismatch",
    message: `Backend returned an unexpected ${what} shape — the app and its engine may be out of sync. Reinstalling the manager usually fixes this.`,
  };
}
