// The suites run beside the rest of the tests, on machines with as few as
// two cores: a wait for the page gives it ten seconds rather than the
// libraries' one, which a busy runner can spend between two renders. A case
// that names its own time keeps it.
import { configure } from "@testing-library/react";
import { vi } from "vitest";

const PATIENCE_MS = 10_000;

configure({ asyncUtilTimeout: PATIENCE_MS });

const waitFor = vi.waitFor;
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === "number" ? options : { timeout: PATIENCE_MS, ...options })) as typeof vi.waitFor;
