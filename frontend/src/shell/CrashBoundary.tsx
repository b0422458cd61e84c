// The crash boundary around the views: a render failure below it, or an
// uncaught error the page's error capture hands over ("jxo:fatal"),
// replaces the views with a crash screen that knows whether an operation
// still runs, and offers reload, diagnostics and a safe quit.
import { Component, useEffect, useRef, useState, type ErrorInfo, type ReactNode } from "react";
import { errorMessage, managerApi } from "../api/client";
import type { DiagnosticsReport } from "../api/records/settings";
import { FATAL_EVENT } from "../boot/globalErrors";
import { pickLanguage, translate, type Lang, type TextKey } from "../i18n";
import { languageDirection, readStoredLanguage } from "../i18n/languages";
import { buildDiagnosticsText, StatusRing } from "../ui";
import { focusWithoutScroll } from "../ui/focusMoves";

type CrashBody = "crash.body" | "crash.bodyPaused" | "crash.bodyCritical" | "crash.bodyActive";

// The body text for the operation that runs, if any.
export function crashBodyKey(snapshot: unknown): CrashBody {
  if (!snapshot || typeof snapshot !== "object") return "crash.body";
  const s = snapshot as { paused?: unknown; phase?: unknown; interruptible?: unknown; kind?: unknown };
  if (s.paused === true) return "crash.bodyPaused";
  if (s.phase === "committing" || s.phase === "finishing" || s.interruptible === false) return "crash.bodyCritical";
  if (s.kind === "install" || s.kind === "update") return "crash.bodyActive";
  return "crash.body";
}

// The crash screen chooses its language without the text provider: the
// stored choice, else the preferred-language list.
export function crashLanguage(): Lang {
  return pickLanguage({
    stored: readStoredLanguage(),
    languages: typeof navigator === "undefined" ? null : navigator.languages,
    language: null,
  });
}

function asError(value: unknown): Error {
  if (value instanceof Error) return value;
  return new Error(errorMessage(value));
}

function CrashScreen({ error }: { error: Error }) {
  const lang = crashLanguage();
  const t = (key: TextKey) => translate(lang, key);
  const [body, setBody] = useState<CrashBody>("crash.body");
  const [details, setDetails] = useState(false);
  const [copied, setCopied] = useState(false);
  const [quitting, setQuitting] = useState(false);
  const [quitFailure, setQuitFailure] = useState<string | null>(null);
  const reload = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    // The views that had focus are gone.
    if (!document.activeElement || document.activeElement === document.body || !document.activeElement.isConnected)
      focusWithoutScroll(reload.current);
    let current = true;
    managerApi
      .getOperationSnapshot()
      .catch(() => null)
      .then((snapshot) => {
        if (current) setBody(crashBodyKey(snapshot));
      });
    return () => {
      current = false;
    };
  }, []);

  const copy = async () => {
    try {
      const report = await managerApi.getDiagnostics<DiagnosticsReport>();
      await navigator.clipboard.writeText(buildDiagnosticsText(report, error));
      setCopied(true);
    } catch {
      // nothing to say: the button keeps its label
    }
  };
  const quit = async () => {
    setQuitting(true);
    setQuitFailure(null);
    try {
      await managerApi.confirmQuit();
    } catch (failure) {
      setQuitFailure(errorMessage(failure).trim() || t("crash.bodyCritical"));
    } finally {
      setQuitting(false);
    }
  };

  return (
    <main className="pop" data-crash="true" dir={languageDirection(lang)} lang={lang}>
      <div className="scroll view">
        <section className="hero" style={{ marginTop: 20 }}>
          <StatusRing icon="alert" variant="danger" />
          <h1 className="headline">{t("crash.title")}</h1>
          <p className="desc">{t(body)}</p>
        </section>
        <button type="button" className="linkbtn" aria-expanded={details} onClick={() => setDetails(!details)}>
          {t(details ? "crash.hideDetails" : "crash.details")}
        </button>
        {details && (
          <pre className="errdetails">
            {`${error.name}: ${error.message}`}
            {error.stack ? `\n${error.stack}` : ""}
          </pre>
        )}
        <div className="actions">
          <button ref={reload} type="button" className="btn primary big" onClick={() => window.location.reload()}>
            {t("crash.reload")}
          </button>
          <button type="button" className="btn ghost" onClick={() => void copy()}>
            {t(copied ? "crash.copied" : "crash.copy")}
          </button>
          <button type="button" className="btn ghost" disabled={quitting} onClick={() => void quit()}>
            {t("crash.quit")}
          </button>
          {quitFailure !== null && (
            <p className="desc" role="alert">
              {quitFailure}
            </p>
          )}
        </div>
      </div>
    </main>
  );
}

interface CrashState {
  error: Error | null;
}

export class CrashBoundary extends Component<{ children: ReactNode }, CrashState> {
  state: CrashState = { error: null };

  static getDerivedStateFromError(error: unknown): CrashState {
    return { error: asError(error) };
  }

  private readonly onFatal = (event: Event) => {
    if (this.state.error) return;
    this.setState({ error: asError((event as CustomEvent<{ error?: unknown }>).detail?.error) });
  };

  componentDidMount(): void {
    window.addEventListener(FATAL_EVENT, this.onFatal);
  }

  componentWillUnmount(): void {
    window.removeEventListener(FATAL_EVENT, this.onFatal);
  }

  componentDidCatch(caught: unknown, info: ErrorInfo): void {
    const error = asError(caught);
    void managerApi.reportFrontendError({
      kind: "render",
      message: error.message,
      stack: error.stack ?? null,
      componentStack: info.componentStack ?? null,
    });
  }

  render() {
    return this.state.error ? <CrashScreen error={this.state.error} /> : this.props.children;
  }
}
