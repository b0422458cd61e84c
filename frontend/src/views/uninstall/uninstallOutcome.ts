// The follow-up steps of an uninstall that did not finish, and how the
// answer of a retry of some of them folds into the outcome still held.

export interface AncillaryStep {
  state: string;
  detail?: string | null;
}

export interface HeldOutcome {
  primaryOk: boolean;
  appState?: string;
  installClass?: string | null;
  path: string | null;
  provenance: AncillaryStep;
  cleanup: AncillaryStep;
  warnings: string[];
  recoveryActions: string[];
  [extra: string]: unknown;
}

export const PROVENANCE_ACTIONS: readonly string[] = ["record_provenance", "clear_provenance"];
export const CLEANUP_ACTIONS: readonly string[] = ["cleanup_metadata", "purge_user_data"];

// The retry buttons, in the order the result screen shows them.
export const RETRY_ORDER = [
  { action: "cleanup_metadata", key: "uninstall.partial.retryCleanup" },
  { action: "clear_provenance", key: "uninstall.partial.retryProvenance" },
  { action: "purge_user_data", key: "uninstall.partial.retryPurge" },
  { action: "record_provenance", key: "uninstall.partial.retryRecord" },
] as const;

export function retryButtons(outcome: { recoveryActions?: readonly string[] } | null) {
  const open = outcome?.recoveryActions ?? [];
  return RETRY_ORDER.filter((entry) => open.includes(entry.action));
}

function unique(items: readonly string[]): string[] {
  return Array.from(new Set(items));
}

export function mergeRetryOutcome(held: HeldOutcome, retried: readonly string[], answer: HeldOutcome): HeldOutcome {
  const stillOpen = held.recoveryActions.filter((action) => !retried.includes(action));
  const failedAgain = retried.filter(
    (action) =>
      (PROVENANCE_ACTIONS.includes(action) && answer.provenance?.state === "failed") ||
      (CLEANUP_ACTIONS.includes(action) && answer.cleanup?.state === "failed"),
  );
  return {
    ...answer,
    path: answer.path ?? held.path,
    provenance: stillOpen.some((action) => PROVENANCE_ACTIONS.includes(action)) ? held.provenance : answer.provenance,
    cleanup: stillOpen.some((action) => CLEANUP_ACTIONS.includes(action)) ? held.cleanup : answer.cleanup,
    warnings: unique([...(held.warnings ?? []), ...(answer.warnings ?? [])]),
    recoveryActions: unique([...stillOpen, ...(answer.recoveryActions ?? []), ...failedAgain]),
  };
}
