import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { failureTextKey } from "../../src/ui";

// The codes the back end sends, one file its own tests read too.
const golden: { codes: string[] } = JSON.parse(
  readFileSync(join(__dirname, "../../../tests/golden/error_codes.json"), "utf8"),
);

// The two codes that have no sentence of their own: the generic one says it.
const GENERIC = ["engine_error", "internal_error"];

describe("the back end's error codes", () => {
  it("are the fifteen the interface knows", () => {
    expect(golden.codes).toHaveLength(15);
    expect(new Set(golden.codes).size).toBe(golden.codes.length);
  });

  it.each(golden.codes)("gives %s its sentence", (code) => {
    const key = failureTextKey(code);
    if (GENERIC.includes(code)) expect(key).toBe("error.generic");
    else expect(key).not.toBe("error.generic");
  });
});
