// The manual choice of an existing install: the sheet's state, its pick and
// its adopt, shared by both home views; each gives its own commands and
// what it does once the manager has taken the install over.
import { useCallback, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { failureMessage, useLatest } from "../../ui";
import type { ExistingCandidate, ManualBusy, ManualExistingSheetProps } from "./ManualExistingSheet";

export interface ManualExistingOptions<Status> {
  // The platform's folder picker; null when the user cancelled.
  pick: () => Promise<ExistingCandidate | null>;
  adopt: (path: string) => Promise<Status>;
  // The recovery marker's token at the moment the adoption starts (Windows).
  markerToken?: () => string | null;
  // Stores the status, clears the marker of that token and plans again.
  onAdopted: (status: Status, markerToken: string | null) => unknown;
}

export interface ManualExistingHandle {
  open: boolean;
  candidate: ExistingCandidate | null;
  error: string | null;
  busy: ManualBusy;
  openSheet: () => void;
  dismiss: () => void;
  pick: () => Promise<void>;
  adopt: () => Promise<void>;
  // The install identity changed: close and forget the candidate.
  reset: () => void;
}

// The candidate of a Windows answer (`InstalledWindowsMorva`), with the
// release date the home view knows for an up-to-date install.
export function windowsCandidate(
  installed: { path: string; version: string } | null,
  releaseDate: string | null,
): ExistingCandidate | null {
  return installed ? { path: installed.path, version: installed.version, releaseDate: releaseDate || null } : null;
}

// The candidate of a macOS answer (`InstalledMacMorva`).
export function macCandidate(
  installed: { path: string; shortVersion?: string | null; build?: number | string | null } | null,
): ExistingCandidate | null {
  if (!installed) return null;
  const version = installed.shortVersion ? installed.shortVersion : `build ${installed.build ?? ""}`.trim();
  return { path: installed.path, version, releaseDate: null };
}

// The sheet as the handle drives it.
export function manualSheetProps(manual: ManualExistingHandle): ManualExistingSheetProps {
  return {
    open: manual.open,
    candidate: manual.candidate,
    error: manual.error,
    busy: manual.busy,
    onDismiss: manual.dismiss,
    onPick: () => void manual.pick(),
    onAdopt: () => void manual.adopt(),
  };
}

export function useManualExisting<Status>(options: ManualExistingOptions<Status>): ManualExistingHandle {
  const { t } = useI18n();
  const latest = useLatest(options);
  const [open, setOpen] = useState(false);
  const [candidate, setCandidateState] = useState<ExistingCandidate | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusyState] = useState<ManualBusy>(null);
  const busyRef = useRef<ManualBusy>(null);
  const candidateRef = useRef<ExistingCandidate | null>(null);

  const setBusy = (next: ManualBusy) => {
    busyRef.current = next;
    setBusyState(next);
  };
  const setCandidate = (next: ExistingCandidate | null) => {
    candidateRef.current = next;
    setCandidateState(next);
  };

  const openSheet = useCallback(() => {
    setError(null);
    setOpen(true);
  }, []);
  const dismiss = useCallback(() => {
    if (busyRef.current !== null) return;
    setOpen(false);
    setError(null);
  }, []);
  const reset = useCallback(() => {
    setOpen(false);
    setError(null);
    setCandidate(null);
  }, []);

  const pick = useCallback(async () => {
    if (busyRef.current !== null) return;
    setBusy("pick");
    setError(null);
    try {
      const picked = await latest.current.pick();
      if (picked) setCandidate(picked);
    } catch (failure) {
      setError(failureMessage(failure, t));
    } finally {
      setBusy(null);
    }
  }, [t]);

  const adopt = useCallback(async () => {
    const chosen = candidateRef.current;
    if (!chosen || busyRef.current !== null) return;
    const token = latest.current.markerToken?.() ?? null;
    setBusy("adopt");
    setError(null);
    let status: Status;
    try {
      status = await latest.current.adopt(chosen.path);
    } catch (failure) {
      setError(failureMessage(failure, t));
      setBusy(null);
      return;
    }
    setBusy(null);
    setOpen(false);
    setCandidate(null);
    await latest.current.onAdopted(status, token);
  }, [t]);

  return { open, candidate, error, busy, openSheet, dismiss, pick, adopt, reset };
}
