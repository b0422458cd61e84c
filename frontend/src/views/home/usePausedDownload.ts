// A paused download of a home view: the paused context, and the progress
// page's Resume and Cancel while paused. Each view gives the flow that
// resumes and the command that discards the kept download.
import { useCallback, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { describeFailure, overrideFailure, useLatest, type Failure } from "../../ui";
import type { Platform } from "./homeModel";
import type { PausedContext } from "./pausedContext";
import { useHeldState } from "./useHeldState";

export interface PausedDownloadOptions<P extends Platform> {
  platform: P;
  // An activity holds the page: a resume could not start now.
  busy: () => boolean;
  setActionFailure: (failure: Failure | null) => void;
  // Runs the interrupted flow again with the context's own expectation, which
  // has been checked to belong to this platform.
  run: (context: PausedContext, expectation: { platform: P }) => Promise<void>;
  discardDownload: () => Promise<unknown>;
  // The kept download is gone ("Download cancelled.").
  onDiscarded: () => void;
}

export interface PausedDownload {
  paused: PausedContext | null;
  pausedRef: { readonly current: PausedContext | null };
  setPaused: (next: PausedContext | null) => void;
  discarding: boolean;
  resume: () => Promise<void>;
  discard: () => Promise<void>;
}

const PLATFORM_NAME: Record<Platform, string> = { windows: "Windows", macos: "macOS" };

export function usePausedDownload<P extends Platform>(options: PausedDownloadOptions<P>): PausedDownload {
  const { t } = useI18n();
  const latest = useLatest(options);
  const [paused, pausedRef, setPaused] = useHeldState<PausedContext | null>(null);
  const resumeInFlight = useRef(false);
  const discardInFlight = useRef(false);
  const [discarding, setDiscarding] = useState(false);

  const resume = useCallback(async () => {
    const { platform, busy, setActionFailure, run } = latest.current;
    setActionFailure(null);
    const context = pausedRef.current;
    // While a check still runs the flow could not start: the paused
    // download stays on the page instead of being dropped unseen.
    if (!context || resumeInFlight.current || busy()) return;
    const historical = context.historical;
    const expectation = (historical ? historical.expectation : context.resume?.expectation) as { platform?: string } | null;
    if (!expectation || expectation.platform !== platform) {
      const name = PLATFORM_NAME[platform];
      setActionFailure(describeFailure(new Error(historical ? `invalid ${name} resume context` : `missing exact ${name} resume target`), t));
      return;
    }
    resumeInFlight.current = true;
    setPaused(null);
    try {
      await run(context, expectation as { platform: P });
    } catch (error) {
      setPaused(context);
      setActionFailure(describeFailure(error, t));
    } finally {
      resumeInFlight.current = false;
    }
  }, [pausedRef, setPaused, t]);

  const discard = useCallback(async () => {
    if (discardInFlight.current || resumeInFlight.current) return;
    const { setActionFailure, discardDownload, onDiscarded } = latest.current;
    discardInFlight.current = true;
    setDiscarding(true);
    setActionFailure(null);
    try {
      await discardDownload();
      setPaused(null);
      onDiscarded();
    } catch (error) {
      setActionFailure(overrideFailure(error, t, t("progress.discardFailed"), "paused_discard_failed"));
    } finally {
      discardInFlight.current = false;
      setDiscarding(false);
    }
  }, [setPaused, t]);

  return { paused, pausedRef, setPaused, discarding, resume, discard };
}
