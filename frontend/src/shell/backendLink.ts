// The two conversations the shell keeps with the back end from the start:
// the quit-event listeners, registered first, and then the readiness
// handshake that lets the back end show the hidden window. Both retry
// without end with the same back-off and report the first failure of a
// series; neither ever shows a failure.
import { errorMessage, type FrontendErrorPayload } from "../api/client";
import { readFrontendReadiness, type FrontendReadiness } from "../boot/readiness";

// The delay after the n-th failed attempt: 250, 500, 1000, 2000, 4000, then
// 5000 ms each time.
export function retryDelayMs(attempt: number): number {
  return Math.min(5000, 250 * 2 ** Math.min(Math.max(attempt, 1) - 1, 5));
}

function failureReport(kind: string, failure: unknown): FrontendErrorPayload {
  return {
    kind,
    message: errorMessage(failure),
    stack: failure instanceof Error && failure.stack ? failure.stack : null,
    componentStack: null,
  };
}

type Unlisten = () => Promise<void> | void;

export interface QuitListenerOptions {
  // Registers one back-end event listener; resolves with its removal.
  listen: (event: string, handler: (payload: unknown) => void) => Promise<Unlisten>;
  onConfirmQuit: () => void;
  onQuitBlocked: (payload: unknown) => void;
  // Both listeners are in place.
  onListening: () => void;
  report: (payload: FrontendErrorPayload) => void;
}

export const CONFIRM_QUIT = "app://confirm-quit";
export const QUIT_BLOCKED = "app://quit-blocked";

// Registers "app://confirm-quit", then "app://quit-blocked". A failed
// attempt removes what it registered and tries again later. Returns the
// removal of everything.
export function registerQuitListeners(options: QuitListenerOptions): () => void {
  let disposed = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const registered: Unlisten[] = [];
  const undo = (removals: Unlisten[]) => {
    for (const remove of removals.splice(0)) Promise.resolve().then(remove).catch(() => {});
  };

  const attempt = async (n: number) => {
    timer = null;
    const mine: Unlisten[] = [];
    try {
      mine.push(await options.listen(CONFIRM_QUIT, () => options.onConfirmQuit()));
      if (disposed) return undo(mine);
      mine.push(await options.listen(QUIT_BLOCKED, (payload) => options.onQuitBlocked(payload)));
      if (disposed) return undo(mine);
    } catch (failure) {
      undo(mine);
      if (disposed) return;
      if (n === 1) {
        console.error("[native-shell] quit listener registration failed", failure);
        options.report(failureReport("native-shell-listeners", failure));
      } else {
        console.warn(`[native-shell] quit listener retry ${n} failed`, failure);
      }
      timer = setTimeout(() => void attempt(n + 1), retryDelayMs(n));
      return;
    }
    registered.push(...mine);
    options.onListening();
  };
  void attempt(1);

  return () => {
    disposed = true;
    if (timer !== null) clearTimeout(timer);
    undo(registered);
  };
}

export interface HandshakeOptions {
  send: (lang: string, readiness: FrontendReadiness) => Promise<void>;
  report: (payload: FrontendErrorPayload) => void;
}

// The readiness handshake: answers the page load's readiness object with
// `frontend_ready` and the interface language. A run ends when the language
// changes; a new run sends at once, and the answers of the old one count
// for nothing.
export class ReadinessHandshake {
  private run = 0;
  private inFlight = false;
  private again = false;
  private attempt = 1;
  private lastPair: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    private lang: string,
    private readonly options: HandshakeOptions,
  ) {}

  // The first run, when the component starts.
  start(): void {
    this.handshake();
  }

  setLanguage(lang: string): void {
    if (lang === this.lang) return;
    this.lang = lang;
    this.cancelRetry();
    this.run += 1;
    this.inFlight = false;
    this.again = false;
    this.attempt = 1;
    this.handshake();
  }

  // The back end injected a readiness object ("jxo:frontend-readiness").
  readinessArrived(): void {
    this.cancelRetry();
    this.handshake();
  }

  dispose(): void {
    this.disposed = true;
    this.cancelRetry();
  }

  private cancelRetry(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private handshake(): void {
    if (this.disposed) return;
    const readiness = readFrontendReadiness();
    if (!readiness) return;
    const pair = `${readiness.generation}:${readiness.token}`;
    if (pair !== this.lastPair) {
      this.lastPair = pair;
      this.attempt = 1;
    }
    if (this.inFlight) {
      this.again = true;
      return;
    }
    this.inFlight = true;
    const run = this.run;
    const stale = () => this.disposed || run !== this.run;
    this.options.send(this.lang, readiness).then(
      () => {
        if (stale()) return;
        this.inFlight = false;
        this.runAgainIfNoted();
      },
      (failure: unknown) => {
        if (stale()) return;
        this.inFlight = false;
        const n = this.attempt;
        if (n === 1) {
          console.error("[native-shell] frontend-ready handshake failed; retrying", failure);
          this.options.report(failureReport("native-shell-ready", failure));
        } else {
          console.warn(`[native-shell] frontend-ready retry ${n} failed`, failure);
        }
        this.attempt = n + 1;
        if (this.runAgainIfNoted()) return;
        this.timer = setTimeout(() => {
          this.timer = null;
          this.handshake();
        }, retryDelayMs(n));
      },
    );
  }

  private runAgainIfNoted(): boolean {
    if (!this.again) return false;
    this.again = false;
    this.cancelRetry();
    this.handshake();
    return true;
  }
}
