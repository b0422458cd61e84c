// The home view's rules that need no page: which state the page shows, the
// skip record of a plan, an install's identity, when the version picker is
// offered, the periodic check's interval, the action row of each state and
// the result line of an install or update.
import { hasAncillaryFailure, type FrontendSettings } from "../../api/client";
import type { AncillaryOutcome } from "../../api/records/operations";
import type { ShownInstall, WinPerformResult, WinPlanDetail, WinStatus } from "../../api/records/windows";
import type { TextKey } from "../../i18n";
import { comparablePath, samePath, type Failure } from "../../ui";

export type HomeState = "loading" | "external" | "error" | "idle" | "update" | "uptodate" | "none";
export type BusyKind = "plan" | "perform" | "install" | "adopt" | "launch";
export type Platform = "windows" | "macos";

export type SkipRecord = NonNullable<FrontendSettings["skippedMorvaUpdate"]>;

// The view's inputs to the state table.
export interface StateInputs {
  shown: ShownInstall | null;
  statusAnswered: boolean;
  statusFailed: boolean;
  // On macOS there is no agreement test: "external" is enough.
  externalHere: boolean;
  busyKind: BusyKind | null;
  hasPlan: boolean;
  planFailed: boolean;
  skipped: boolean;
  updateAvailable: boolean;
}

export function deriveHomeState(i: StateInputs): HomeState {
  if (i.shown) {
    if (!i.statusAnswered) return "loading";
    if (i.externalHere) return "external";
    if (i.busyKind === "plan" && !i.hasPlan) return "loading";
    if (i.planFailed && !i.hasPlan) return "error";
    if (!i.hasPlan || i.skipped) return "idle";
    if (i.updateAvailable) return "update";
    return "uptodate";
  }
  if (i.busyKind === "plan" || !i.statusAnswered) return "loading";
  if (i.statusFailed || i.planFailed) return "error";
  return "none";
}

// What both views work out on every render from what they hold: whether the
// plan's update was skipped or is on offer, whether a check runs over a known
// install, the state, and whether the meta list shows.
export interface HomeSituationInputs extends Omit<StateInputs, "skipped" | "updateAvailable"> {
  detail: { upToDate: boolean } | null;
  storedSkip: SkipRecord | null | undefined;
  skipRecord: SkipRecord | null;
}

export interface HomeSituation {
  skipped: boolean;
  updateAvailable: boolean;
  checking: boolean;
  state: HomeState;
  showMeta: boolean;
}

export function homeSituation({ detail, storedSkip, skipRecord, ...inputs }: HomeSituationInputs): HomeSituation {
  const skipped = isSameSkip(storedSkip, skipRecord);
  const updateAvailable = !!detail && detail.upToDate === false && !skipped;
  const checking = inputs.busyKind === "plan" && !!inputs.shown;
  const state = deriveHomeState({ ...inputs, skipped, updateAvailable });
  return { skipped, updateAvailable, checking, state, showMeta: !!inputs.shown && (checking || state !== "loading") };
}

// The install the page shows: the plan's when a plan is held (even none),
// else the status's.
export function shownInstall(plan: { installed: ShownInstall | null } | null, status: WinStatus | null) {
  if (plan) return plan.installed ?? null;
  return status?.installed ?? null;
}

// The shown install and the status's are the same copy at the same version.
export function installsAgree(shown: ShownInstall | null, status: WinStatus | null): boolean {
  const detected = status?.installed;
  if (!shown || !detected) return false;
  return samePath(shown.path, detected.path) && (shown.version ?? null) === (detected.version ?? null);
}

export function skipRecordForPlan(detail: WinPlanDetail | null, now = Date.now()): SkipRecord | null {
  if (!detail || detail.upToDate) return null;
  const target = detail.packageMoniker || detail.latestVersion;
  if (!target || !detail.latestVersion) return null;
  return { platform: "windows", target: `windows:${target}`, version: detail.latestVersion, skippedAt: now };
}

export function isSameSkip(stored: SkipRecord | null | undefined, record: SkipRecord | null): boolean {
  return !!stored && !!record && stored.platform === record.platform && stored.target === record.target;
}

export function installIdentity(install: ShownInstall | null | undefined, platform: Platform = "windows"): string | null {
  if (!install) return null;
  const build = typeof install.build === "number" ? String(install.build) : (install.version ?? "");
  return `${build}|${platform === "windows" ? comparablePath(install.path ?? "") : (install.path ?? "")}`;
}

// The "Choose install version…" line: not while checking or after a failed
// status read, and not for a copy the manager does not manage.
export function offersOtherVersions(state: HomeState, checking: boolean, statusFailed: boolean, hasShown: boolean): boolean {
  return !checking && !statusFailed && (state === "none" || state === "error" || (hasShown && state !== "external"));
}

export const MIN_CHECK_INTERVAL_MS = 60_000;

export function periodicIntervalMs(seconds: number): number {
  return Math.max(MIN_CHECK_INTERVAL_MS, seconds * 1000);
}

// One button of the action row.
export type ActionButton =
  | { kind: "launch"; primary: boolean }
  | { kind: "checking" }
  | { kind: "recheck"; primary: boolean; reconcile?: boolean }
  | { kind: "update" }
  | { kind: "adopt" }
  | { kind: "install" };

export function actionButtons(state: HomeState, checking: boolean, markerHeld: boolean, hasShown: boolean): ActionButton[] {
  if (checking) return [{ kind: "launch", primary: true }, { kind: "checking" }];
  if (state === "external") return [{ kind: "adopt" }, { kind: "launch", primary: false }];
  if (markerHeld) return [{ kind: "recheck", primary: true, reconcile: true }];
  switch (state) {
    case "update":
      return [{ kind: "recheck", primary: false }, { kind: "update" }];
    case "idle":
    case "uptodate":
      return [{ kind: "launch", primary: true }, { kind: "recheck", primary: false }];
    case "none":
      return [{ kind: "install" }];
    case "error":
      return hasShown ? [{ kind: "launch", primary: true }, { kind: "recheck", primary: false }] : [{ kind: "recheck", primary: true }];
    default:
      return [];
  }
}

export type ResultKind = "clean" | "partial" | "other";

export function resultKind(result: WinPerformResult): ResultKind {
  if (hasAncillaryFailure(result.outcome)) return "partial";
  if (result.success === true && result.stage?.upToDate !== true && result.fallbackAttempted !== true) return "clean";
  return "other";
}

export const RESULT_DISMISS_MS = 6000;

export interface ResultLine {
  tone: "ok" | "err";
  title: { key: TextKey; params?: Record<string, string> } | { text: string };
  detail: string | null;
  autoDismissMs?: number;
  details: string | null;
}

export function resultLine(result: WinPerformResult, flow: { from: string; to: string } | null): ResultLine {
  const kind = resultKind(result);
  const title: ResultLine["title"] =
    kind === "partial"
      ? { key: "install.done.title" }
      : kind === "clean"
        ? flow
          ? { key: "success.flow", params: { from: flow.from, to: flow.to } }
          : { key: "install.done.title" }
        : { text: result.message };
  const notes = (result.notes ?? []).filter((n) => n !== "");
  return {
    tone: result.success === true ? "ok" : "err",
    title,
    detail: kind === "other" && notes.length > 0 ? notes.join(" · ") : null,
    autoDismissMs: kind === "clean" ? RESULT_DISMISS_MS : undefined,
    details: kind === "partial" ? [result.message, ...notes].filter((n) => n && n !== "").join("\n") : null,
  };
}

// A record is needed: the install worked but its managed record was not written.
export function recordNeeded(result: { success?: boolean; outcome?: AncillaryOutcome | null }): boolean {
  const actions = result.outcome?.recoveryActions;
  return result.success === true && Array.isArray(actions) && actions.includes("record_provenance");
}

export type { Failure };
