// The shape checks of the results the views rely on most. A result of the
// wrong shape rejects with "contract_mismatch" instead of reaching a view
// that would misread it.
import { contractMismatch } from "./errors";

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function installedHas(result: Json, field: string, type: "string" | "number"): boolean {
  const installed = result.installed;
  if (installed === null || installed === undefined) return installed === null || !("installed" in result);
  return isObject(installed) && typeof installed[field] === type;
}

function planIsReport(plan: unknown): boolean {
  return isObject(plan) && typeof plan.upToDate === "boolean";
}

function withRunning<T>(result: Json): T {
  return { ...result, running: typeof result.running === "boolean" ? result.running : false } as T;
}

export function checkWinStatus<T>(result: unknown): T {
  if (!isObject(result) || typeof result.status !== "string" || !installedHas(result, "version", "string"))
    throw contractMismatch("Windows install status");
  return withRunning<T>(result);
}

export function checkWinReport<T>(result: unknown): T {
  if (!isObject(result) || !planIsReport(result.plan) || !installedHas(result, "version", "string"))
    throw contractMismatch("Windows update report");
  return result as T;
}

export function checkMacStatus<T>(result: unknown): T {
  if (!isObject(result) || typeof result.status !== "string" || !installedHas(result, "build", "number"))
    throw contractMismatch("macOS install status");
  return withRunning<T>(result);
}

export function checkMacReport<T>(result: unknown): T {
  const plan = isObject(result) ? result.plan : undefined;
  if (!isObject(result) || !installedHas(result, "build", "number") || !(plan === null || plan === undefined || planIsReport(plan)))
    throw contractMismatch("macOS update report");
  return result as T;
}
