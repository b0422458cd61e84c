import { describe, expect, it } from "vitest";
import { errorCode, errorMessage, hasAncillaryFailure, isDownloadCancelled } from "../../src/api/client";

const circular: Record<string, unknown> = { message: " ", code: "" };
circular.self = circular;

class CodedError extends Error {
  code = "io";
}

describe("reading failures", () => {
  it.each([
    ["an error", new Error("disk full"), "disk full", null],
    ["an error carrying a code", new CodedError("locked"), "locked", null],
    ["a text", "plain words", "plain words", null],
    ["a command error", { code: "operation_busy", message: "busy now" }, "busy now", "operation_busy"],
    ["a blank message with a code", { code: "io", message: "  " }, "io", "io"],
    ["a message without a code", { message: "only words" }, "only words", null],
    ["blank message and code", { code: " ", message: "", detail: 1 }, '{"code":" ","message":"","detail":1}', null],
    ["an unserialisable object", circular, "[object Object]", null],
    ["an object without message or code", { reason: "x" }, "[object Object]", null],
    ["a code that is not text", { code: 7, message: "seven" }, "seven", null],
    ["null", null, "null", null],
    ["undefined", undefined, "undefined", null],
    ["a number", 42, "42", null],
  ])("reads %s", (_name, error, message, code) => {
    expect(errorMessage(error)).toBe(message);
    expect(errorCode(error)).toBe(code);
  });

  it("recognises a cancelled download in any case", () => {
    expect(isDownloadCancelled(new Error("Download Cancelled by user"))).toBe(true);
    expect(isDownloadCancelled({ code: "cancelled", message: "download cancelled" })).toBe(true);
    expect(isDownloadCancelled({ code: "download cancelled", message: "" })).toBe(true);
    expect(isDownloadCancelled("download failed")).toBe(false);
  });

  it.each([
    [null, false],
    [{ primaryOk: true, provenance: { state: "ok" }, cleanup: { state: "ok" } }, false],
    [{ primaryOk: true, provenance: { state: "failed" }, cleanup: { state: "ok" } }, true],
    [{ primaryOk: true, provenance: null, cleanup: { state: "failed" } }, true],
    [{ primaryOk: false, provenance: { state: "failed" }, cleanup: { state: "failed" } }, false],
  ])("tells a follow-up failure of %j: %s", (outcome, failed) => {
    expect(hasAncillaryFailure(outcome)).toBe(failed);
  });
});
