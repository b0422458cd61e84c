// The boot module: detects the platform and the appearance, installs the
// error capture and the input policy, loads the interface and renders it
// under the root error boundary, the last line of defence.
import { Component, StrictMode, useState, type ErrorInfo, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { invokeCommand } from "../api/bridge";
import { signalFrontendFailed } from "./readiness";
import "../ui/tokens.css";
import "../ui/page.css";

export type OperationRisk = "unknown" | "idle" | "active" | "paused" | "critical";

export function classifyOperationRisk(snapshot: unknown): Exclude<OperationRisk, "unknown"> {
  if (!snapshot || typeof snapshot !== "object") return "idle";
  const s = snapshot as { paused?: unknown; interruptible?: unknown; phase?: unknown; kind?: unknown };
  if (s.paused === true) return "paused";
  if (s.interruptible === false || s.phase === "committing" || s.phase === "finishing") return "critical";
  if (s.kind === "install" || s.kind === "update" || s.kind === "uninstall") return "active";
  return "idle";
}

const CRASH_TEXTS = {
  en: {
    title: "The app shell could not start",
    idle: "Reload the interface or quit safely. Your installed Morva was not changed by this screen.",
    active: "A Morva operation is still running in the background. Reloading will reconnect to it.",
    paused: "A paused download is preserved. Reloading will restore its recovery controls.",
    critical: "A protected install step is active. Reloading is safe; quitting will remain blocked until it finishes.",
    reload: "Reload interface",
    quit: "Quit safely",
    detail: "Technical detail",
  },
  zh: {
    title: "应用界面无法启动",
    idle: "你可以重新加载界面或安全退出；此页面不会修改已安装的 Morva。",
    active: "Morva 操作仍在后台运行。重新加载后会自动重新连接。",
    paused: "暂停下载已保留。重新加载后会恢复继续与取消入口。",
    critical: "安装正处于受保护阶段。重新加载是安全的；阶段完成前退出仍会被阻止。",
    reload: "重新加载界面",
    quit: "安全退出",
    detail: "技术详情",
  },
  ar: {
    title: "تعذر بدء واجهة التطبيق",
    idle: "يمكنك إعادة تحميل الواجهة أو الخروج بأمان. لم تغيّر هذه الشاشة تثبيت Morva.",
    active: "لا تزال عملية Morva تعمل في الخلفية. ستعيد الواجهة الاتصال بها بعد إعادة التحميل.",
    paused: "تم الاحتفاظ بالتنزيل المتوقف مؤقتًا. ستعود خيارات الاستئناف والإلغاء بعد إعادة التحميل.",
    critical: "توجد خطوة تثبيت محمية قيد التنفيذ. إعادة التحميل آمنة، وسيظل الخروج محظورًا حتى تنتهي.",
    reload: "إعادة تحميل الواجهة",
    quit: "خروج آمن",
    detail: "تفاصيل تقنية",
  },
} as const;

const QUIT_KEPT_OPEN = "The backend kept the app open.";

function crashLanguage(): { texts: (typeof CRASH_TEXTS)[keyof typeof CRASH_TEXTS]; dir: "ltr" | "rtl" } {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem("jxo.lang");
  } catch {
    stored = null;
  }
  const lang = (stored || navigator.language || "").toLowerCase();
  if (lang.startsWith("zh")) return { texts: CRASH_TEXTS.zh, dir: "ltr" };
  if (lang.startsWith("ar")) return { texts: CRASH_TEXTS.ar, dir: "rtl" };
  return { texts: CRASH_TEXTS.en, dir: "ltr" };
}

function normalizeRootError(value: unknown): Error {
  if (value instanceof Error) return value;
  const message = value && typeof value === "object" ? (value as { message?: unknown }).message : undefined;
  if (typeof message === "string" && message.trim()) return new Error(message);
  return new Error(value === undefined || value === null ? "Unknown root error" : String(value));
}

function RootCrashScreen({ error, risk }: { error: Error; risk: OperationRisk }) {
  const { texts, dir } = crashLanguage();
  const [quitting, setQuitting] = useState(false);
  const [quitFailure, setQuitFailure] = useState<string | null>(null);

  async function quit() {
    if (quitting) return;
    setQuitting(true);
    setQuitFailure(null);
    try {
      const api = await import("../api/client").catch(() => null);
      if (api) {
        await api.managerApi.confirmQuit().catch((failure: unknown) => {
          setQuitFailure(api.errorMessage(failure) || QUIT_KEPT_OPEN);
        });
      } else {
        await invokeCommand("confirm_quit").catch((failure: unknown) => {
          setQuitFailure(normalizeRootError(failure ?? QUIT_KEPT_OPEN).message || QUIT_KEPT_OPEN);
        });
      }
    } finally {
      setQuitting(false);
    }
  }

  return (
    <main className="pop" data-root-crash="true" dir={dir}>
      <div className="scroll view">
        <section className="hero" style={{ marginTop: 20 }}>
          <div role="alert" aria-live="assertive">
            <h1 className="headline">{texts.title}</h1>
            <p className="desc">{texts[risk === "unknown" ? "idle" : risk]}</p>
          </div>
          <details>
            <summary>{texts.detail}</summary>
            <pre className="errdetails">{`${error.name}: ${error.message}`}</pre>
          </details>
        </section>
        <div className="actions">
          <button type="button" className="btn primary big" onClick={() => window.location.reload()}>
            {texts.reload}
          </button>
          <button type="button" className="btn ghost" disabled={quitting} onClick={quit}>
            {texts.quit}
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

interface BoundaryState {
  error: Error | null;
  risk: OperationRisk;
}

export class RootErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null, risk: "unknown" };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { error: normalizeRootError(error) };
  }

  componentDidCatch(caught: unknown, info: ErrorInfo): void {
    const error = normalizeRootError(caught);
    const payload = {
      kind: "root.render",
      message: error.message,
      stack: error.stack ?? null,
      componentStack: info.componentStack ?? null,
    };
    signalFrontendFailed();
    void (async () => {
      let snapshot: unknown = null;
      try {
        const api = await import("../api/client");
        await api.managerApi.reportFrontendError(payload).catch(() => {});
        snapshot = await api.managerApi.getOperationSnapshot().catch(() => null);
      } catch {
        await invokeCommand("log_frontend_error", { payload }).catch(() => {});
        snapshot = await invokeCommand("get_operation_snapshot").catch(() => null);
      }
      this.setState({ risk: classifyOperationRisk(snapshot) });
    })();
  }

  render() {
    return this.state.error ? <RootCrashScreen error={this.state.error} risk={this.state.risk} /> : this.props.children;
  }
}

export async function bootstrap(): Promise<void> {
  const mount = document.getElementById("root");
  if (!(mount instanceof HTMLElement)) throw new Error("Missing #root mount element");
  const [platform, theme, policy, errors] = await Promise.all([
    import("../ui/platform"),
    import("../ui/appearance"),
    import("./contextMenuPolicy"),
    import("./globalErrors"),
  ]);
  document.documentElement.dataset.platform = platform.currentPlatform();
  document.documentElement.dataset.theme = theme.resolveInitialTheme();
  errors.installGlobalErrorHandlers();
  policy.installContextMenuPolicy();
  const { default: App } = await import("../shell/App");
  createRoot(mount).render(
    <StrictMode>
      <RootErrorBoundary>
        <App />
      </RootErrorBoundary>
    </StrictMode>,
  );
}
