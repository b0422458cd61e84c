// The readiness pair the back end gives every page load: the window property
// and the page event that carries it. The shell answers it with
// `frontend_ready`; a failed boot answers it with `frontend_failed`.
import { invokeCommand, shellBridge } from "../api/bridge";

export const READINESS_EVENT = "jxo:frontend-readiness";

export interface FrontendReadiness {
  generation: number;
  token: string;
}

declare global {
  interface Window {
    __JXO_FRONTEND_READY__?: unknown;
  }
}

export function validReadiness(value: unknown): FrontendReadiness | undefined {
  if (!value || typeof value !== "object") return undefined;
  const { generation, token } = value as { generation?: unknown; token?: unknown };
  if (typeof generation !== "number" || !Number.isSafeInteger(generation) || generation <= 0) return undefined;
  if (typeof token !== "string" || token.trim() === "") return undefined;
  return { generation, token };
}

export function readFrontendReadiness(): FrontendReadiness | undefined {
  return validReadiness(window.__JXO_FRONTEND_READY__);
}

// Calls `answer` with the valid readiness pair, now or as soon as one
// arrives (always read from the window property, not the event); returns the
// function that stops waiting.
export function whenReady(answer: (readiness: FrontendReadiness) => void): () => void {
  const now = readFrontendReadiness();
  if (now) {
    answer(now);
    return () => {};
  }
  const listener = () => {
    const readiness = readFrontendReadiness();
    if (!readiness) return;
    window.removeEventListener(READINESS_EVENT, listener);
    answer(readiness);
  };
  window.addEventListener(READINESS_EVENT, listener);
  return () => window.removeEventListener(READINESS_EVENT, listener);
}

// Tells the back end once per page that the interface failed, so that it
// shows the hidden window; waits for the readiness object when it has not
// come yet.
let failureSignalled = false;

export function signalFrontendFailed(): void {
  if (!shellBridge() || failureSignalled) return;
  failureSignalled = true;
  whenReady((readiness) => {
    invokeCommand("frontend_failed", { ...readiness }).catch(() => {});
  });
}
