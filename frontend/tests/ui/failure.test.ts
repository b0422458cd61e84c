import { describe, expect, it } from "vitest";
import type { DiagnosticsReport } from "../../src/api/records/settings";
import { translate } from "../../src/i18n";
import { buildDiagnosticsText, describeFailure, failureMessage, overrideFailure, plainFailure } from "../../src/ui";

const t = (key: string) => translate("en", key);
const CURL = "curl: (28) Operation timed out after 30001 milliseconds with 0 bytes received";

describe("describing a failure", () => {
  it.each([
    ["a network rejection naming curl", { code: "network", message: CURL }, "network", "error.network", CURL],
    ["a rejection whose text is its code", { code: "cancelled", message: "cancelled" }, "cancelled", "progress.cancelled", null],
    ["a thrown text", "worker exploded", "unknown", "error.generic", "worker exploded"],
    ["a thrown error", new Error("  bad state  "), "unknown", "error.generic", "bad state"],
    ["a blank message", { code: "disk_space", message: "   " }, "disk_space", "error.disk_space", null],
    ["the client's contract mismatch", { code: "contract_mismatch", message: "unexpected shape" }, "contract_mismatch", "error.generic", "unexpected shape"],
    ["a stale expectation", { code: "stale_expectation", message: "plan changed" }, "stale_expectation", "home.stale.rechecked", "plan changed"],
    ["a busy lock", { code: "operation_busy", message: "另一个操作正在进行" }, "operation_busy", "error.busy", "另一个操作正在进行"],
    ["a code unknown to the table", { code: "toString", message: "x" }, "toString", "error.generic", "x"],
    ["a text equal to the translation", { code: "timeout", message: translate("en", "error.timeout") }, "timeout", "error.timeout", null],
  ])("reads %s", (_name, error, code, key, detail) => {
    expect(describeFailure(error, t)).toEqual({ code, message: t(key), detail });
    expect(failureMessage(error, t)).toBe(t(key));
  });

  it("builds a view's own failure, and keeps the detail under a view's own words", () => {
    expect(plainFailure("No folder chosen")).toEqual({ code: "unknown", message: "No folder chosen", detail: null });
    expect(plainFailure("Gone", "missing")).toEqual({ code: "missing", message: "Gone", detail: null });
    expect(overrideFailure({ code: "io", message: "E:\\lock held" }, t, "Could not discard", "paused_discard_failed")).toEqual({
      code: "paused_discard_failed",
      message: "Could not discard",
      detail: "E:\\lock held",
    });
  });
});

const REPORT: DiagnosticsReport = {
  appVersion: "0.5.3",
  os: "windows",
  arch: "x86_64",
  locale: "en-US",
  updateSource: "mirror",
  customSourceHost: "updates.example.com",
  windowsInstallMode: "portable",
  installStatus: "installed 1.9.0",
  configHealth: { settingsStatus: "ok", provenanceStatus: "recovered", unknownSource: "legacy", detail: "backup used" },
  logsDir: "C:\\Users\\ann\\AppData\\Local\\morva\\logs",
  recentErrors: ["[WARN] slow mirror", "[ERROR] checksum mismatch"],
  logTail: "line one\nline two",
  generatedAtUnix: 1_700_000_000,
};

describe("the diagnostics text", () => {
  it("lays out a full report with the interface's error", () => {
    const error = new TypeError("x is undefined");
    error.stack = "TypeError: x is undefined\n    at view.tsx:3";
    expect(buildDiagnosticsText(REPORT, error)).toBe(
      [
        "# Morva App Manager diagnostics",
        "",
        "Generated: 2023-11-14T22:13:20.000Z",
        "Version: 0.5.3",
        "Platform: windows/x86_64",
        "Update source: mirror",
        "Custom source host: updates.example.com",
        "Windows install mode: portable",
        "Install status: installed 1.9.0",
        "Logs dir: C:\\Users\\ann\\AppData\\Local\\morva\\logs",
        "",
        "## Config health",
        "Settings: ok",
        "Provenance: recovered",
        "Unknown source: legacy",
        "Detail: backup used",
        "",
        "## Recent warnings/errors",
        "- [WARN] slow mirror",
        "- [ERROR] checksum mismatch",
        "",
        "## Log tail",
        "line one\nline two",
        "",
        "## Frontend error",
        "TypeError: x is undefined",
        "TypeError: x is undefined\n    at view.tsx:3",
      ].join("\n"),
    );
  });

  it("names what an empty report lacks", () => {
    const empty: DiagnosticsReport = {
      ...REPORT,
      customSourceHost: null,
      windowsInstallMode: null,
      logsDir: null,
      configHealth: { settingsStatus: "ok", provenanceStatus: "ok", unknownSource: null, detail: null },
      recentErrors: [],
      logTail: "",
      generatedAtUnix: 0,
    };
    const error = new Error("boom");
    error.stack = undefined;
    expect(buildDiagnosticsText(empty, error)).toBe(
      [
        "# Morva App Manager diagnostics",
        "",
        "Generated: 1970-01-01T00:00:00.000Z",
        "Version: 0.5.3",
        "Platform: windows/x86_64",
        "Update source: mirror",
        "Custom source host: none",
        "Windows install mode: n/a",
        "Install status: installed 1.9.0",
        "Logs dir: n/a",
        "",
        "## Config health",
        "Settings: ok",
        "Provenance: ok",
        "Unknown source: none",
        "Detail: none",
        "",
        "## Recent warnings/errors",
        "- none",
        "",
        "## Log tail",
        "(empty)",
        "",
        "## Frontend error",
        "Error: boom",
        "(no stack)",
      ].join("\n"),
    );
  });
});
