// A stand-in for the shell's bridge: answers commands from a table, records
// every call in order, keeps event listeners the test can emit to, and
// records the window operations it grants.
import type { ShellBridge, ShellEvent } from "../src/api/bridge";

export type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

export interface FakeBridge {
  calls: { command: string; args: Record<string, unknown> | undefined }[];
  commands(): string[];
  restarts: number;
  operations: string[];
  // Calls every listener of the event with the payload.
  emit(event: string, payload: unknown): void;
  listening(event: string): number;
}

export class Refusal {
  constructor(readonly error: unknown) {}
}

export function installBridge(
  answers: Record<string, Answer> = {},
  windowAnswers: Record<string, unknown> = { scaleFactor: 1 },
): FakeBridge {
  const listeners = new Map<string, Map<number, (event: ShellEvent) => void>>();
  let nextId = 1;
  const fake: FakeBridge = {
    calls: [],
    commands: () => fake.calls.map((c) => c.command),
    restarts: 0,
    operations: [],
    emit(event, payload) {
      for (const [id, listener] of Array.from(listeners.get(event) ?? [])) listener({ event, id, payload });
    },
    listening: (event) => listeners.get(event)?.size ?? 0,
  };
  const operation = (name: string) => async () => {
    fake.operations.push(name);
    const answer = windowAnswers[name];
    if (answer instanceof Refusal) throw answer.error;
    return answer ?? null;
  };
  const bridge: ShellBridge = {
    invoke(command, args) {
      fake.calls.push({ command, args });
      if (!(command in answers)) return Promise.reject({ code: "not_found", message: `Command ${command} not found` });
      const answer = answers[command];
      const value = typeof answer === "function" ? (answer as (a: unknown) => unknown)(args) : answer;
      return value instanceof Refusal ? Promise.reject(value.error) : Promise.resolve(value);
    },
    async listen(event, listener) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, listener);
      return id;
    },
    async unlisten(event, id) {
      listeners.get(event)?.delete(id);
      return null;
    },
    window: Object.fromEntries(
      ["close", "minimize", "toggleMaximize", "startDragging", "scaleFactor"].map((name) => [name, operation(name)]),
    ),
    process: {
      restart: async () => {
        fake.restarts += 1;
      },
    },
  };
  window.__JXO_INTERNALS__ = bridge;
  return fake;
}

export function removeBridge(): void {
  delete window.__JXO_INTERNALS__;
}

// A media query answer for the page: the queries listed match.
export function matchMediaWith(matching: string[]): void {
  window.matchMedia = ((query: string) => ({
    matches: matching.includes(query),
    media: query,
    onchange: null,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
}
