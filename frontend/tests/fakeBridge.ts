// A stand-in for the shell's bridge: answers commands from a table and
// records every call in order.
import type { ShellBridge } from "../src/bridge";

export type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

export interface FakeBridge {
  calls: { command: string; args: Record<string, unknown> | undefined }[];
  commands(): string[];
  restarts: number;
}

export class Refusal {
  constructor(readonly error: unknown) {}
}

export function installBridge(answers: Record<string, Answer> = {}): FakeBridge {
  const fake: FakeBridge = { calls: [], commands: () => fake.calls.map((c) => c.command), restarts: 0 };
  const bridge: ShellBridge = {
    invoke(command, args) {
      fake.calls.push({ command, args });
      if (!(command in answers)) return Promise.reject({ code: "not_found", message: `Command ${command} not found` });
      const answer = answers[command];
      const value = typeof answer === "function" ? (answer as (a: unknown) => unknown)(args) : answer;
      return value instanceof Refusal ? Promise.reject(value.error) : Promise.resolve(value);
    },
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
