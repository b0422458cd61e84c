// The static crash page: what the user sees when the interface cannot start
// at all. It needs nothing of the interface but the bridge and the load
// blocker, and every text on it is set as text.
import { invokeCommand } from "../api/bridge";
import { installLoadBlocker } from "./loadBlocker";

const QUIT_KEPT_OPEN = "The backend kept the app open.";

function asError(value: unknown, missing: string): Error {
  if (value instanceof Error) return value;
  if (value && typeof value === "object" && typeof (value as { message?: unknown }).message === "string") {
    const message = (value as { message: string }).message;
    if (message.trim()) return new Error(message);
  }
  return new Error(value === undefined || value === null ? missing : String(value));
}

function failureText(failure: unknown): string {
  const message =
    failure instanceof Error
      ? failure.message
      : failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string"
        ? (failure as { message: string }).message
        : failure === undefined || failure === null
          ? ""
          : String(failure);
  return message.trim() ? message : QUIT_KEPT_OPEN;
}

function element<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, text?: string): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag);
  if (text !== undefined) node.textContent = text;
  return node;
}

// Every text on this page is set as text: an error message is never markup.
export function renderStaticCrash(failure: unknown, doc: Document = document, blocking = true): HTMLElement {
  const error = asError(failure, "Unknown bootstrap error");
  try {
    console.error("[bootstrap]", error);
  } catch {
    // a console that fails changes nothing here
  }
  invokeCommand("log_frontend_error", {
    payload: { kind: "bootstrap", message: error.message, stack: error.stack ?? null, componentStack: null },
  }).catch(() => {});
  installLoadBlocker(doc, blocking);

  let root = doc.getElementById("root");
  if (!root) {
    root = element(doc, "div");
    root.id = "root";
    (doc.body ?? doc.documentElement).appendChild(root);
  }
  const main = element(doc, "main");
  main.setAttribute("data-static-crash", "true");
  main.setAttribute("role", "alert");
  Object.assign(main.style, {
    minHeight: "100vh",
    padding: "24px",
    borderRadius: "16px",
    background: "#17171d",
    color: "#f7f6fa",
    fontFamily: "system-ui, sans-serif",
    display: "flex",
    flexDirection: "column",
    gap: "14px",
    overflow: "auto",
    boxSizing: "border-box",
  });
  const reload = element(doc, "button", "Reload / 重新加载");
  reload.type = "button";
  const quit = element(doc, "button", "Quit safely / 安全退出");
  quit.type = "button";
  const status = element(doc, "p");
  status.setAttribute("role", "status");
  reload.addEventListener("click", () => doc.defaultView?.location.reload());
  quit.addEventListener("click", () => {
    quit.disabled = true;
    status.textContent = "";
    invokeCommand("confirm_quit")
      .catch((failure: unknown) => {
        status.setAttribute("role", "alert");
        status.textContent = failureText(failure);
      })
      .finally(() => {
        quit.disabled = false;
      });
  });
  // A long message wraps instead of widening the page.
  const detail = element(doc, "pre", `${error.name}: ${error.message}`);
  Object.assign(detail.style, { whiteSpace: "pre-wrap", overflowWrap: "anywhere" });
  main.append(
    element(doc, "h1", "Morva App Manager could not start / 管理器界面无法启动"),
    element(doc, "p", "Reload the interface. Any backend operation remains protected. / 请重新加载界面；后台操作仍受保护。"),
    detail,
    reload,
    quit,
    status,
  );
  root.replaceChildren(main);
  return main;
}
