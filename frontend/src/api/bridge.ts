// The shell's script bridge as the page sees it: the object the shell puts on
// the window before any page script runs. Its absence means the page was not
// opened by the desktop program. The loader and the command client share it.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, listener: (event: ShellEvent) => void): Promise<number>;
  unlisten?(event: string, id: number): Promise<unknown>;
  window?: Record<string, ((args?: unknown) => Promise<unknown>) | undefined>;
  process?: { restart?: () => Promise<unknown> };
  dialog?: { open?: (options?: unknown) => Promise<unknown> };
}

export const BACKEND_UNAVAILABLE = "Desktop backend unavailable.";

declare global {
  interface Window {
    __JXO_INTERNALS__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  const bridge = typeof window === "undefined" ? undefined : window.__JXO_INTERNALS__;
  return bridge && typeof bridge === "object" ? bridge : undefined;
}

// Invokes a command by name; without the bridge's invoke function the call
// fails with "Desktop backend unavailable.", and an exception thrown by the
// bridge becomes a failed call.
export function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = shellBridge();
  if (!bridge || typeof bridge.invoke !== "function") return Promise.reject(new Error(BACKEND_UNAVAILABLE));
  try {
    return Promise.resolve(args === undefined ? bridge.invoke(command) : bridge.invoke(command, args)) as Promise<T>;
  } catch (failure) {
    return Promise.reject(failure);
  }
}

// Registers a script callback for a back-end or shell event; resolves with
// the function that removes it again.
export async function listenEvent<T = unknown>(
  event: string,
  listener: (event: ShellEvent<T>) => void,
): Promise<() => Promise<void>> {
  const bridge = shellBridge();
  if (!bridge || typeof bridge.listen !== "function") throw new Error(BACKEND_UNAVAILABLE);
  const id = await bridge.listen(event, listener as (event: ShellEvent) => void);
  return async () => {
    const current = shellBridge();
    if (current && typeof current.unlisten === "function") await current.unlisten(event, id);
  };
}
