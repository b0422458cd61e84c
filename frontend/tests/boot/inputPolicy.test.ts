// The two input filters, the load blocker and the regular policy, over one
// table of keys, platforms and phases, and the context menu per target.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installContextMenuPolicy, isEditableContextTarget, shouldBlockWebviewShortcut } from "../../src/boot/contextMenuPolicy";
import { installLoadBlocker } from "../../src/boot/loadBlocker";
import type { PlatformName } from "../../src/ui/platform";

type Mods = { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean };
const key = (name: string, code: string, mods: Mods = {}) => ({ name, code, mods });

// key, where it is pressed, platform, blocked while loading, blocked after boot
const KEYS: [string, ReturnType<typeof key>, "field" | "page", PlatformName, boolean, boolean][] = [
  ["F5", key("F5", "F5"), "page", "windows", true, true],
  ["the browser refresh key", key("BrowserRefresh", ""), "page", "windows", true, false],
  ["the browser search key", key("BrowserSearch", ""), "page", "windows", true, false],
  ["F7", key("F7", "F7"), "page", "windows", true, false],
  ["Ctrl+R", key("r", "KeyR", { ctrl: true }), "page", "windows", true, true],
  ["Ctrl+R on another layout", key("к", "KeyR", { ctrl: true }), "page", "windows", true, true],
  ["Cmd+R", key("r", "KeyR", { meta: true }), "page", "macos", true, true],
  ["Ctrl+R on macOS", key("r", "KeyR", { ctrl: true }), "page", "macos", true, false],
  ["Ctrl+L", key("l", "KeyL", { ctrl: true }), "page", "windows", true, false],
  ["Ctrl+Shift+I", key("I", "KeyI", { ctrl: true, shift: true }), "page", "windows", true, true],
  ["Ctrl+Shift+I on macOS", key("I", "KeyI", { ctrl: true, shift: true }), "page", "macos", true, false],
  ["Cmd+Alt+I", key("i", "KeyI", { meta: true, alt: true }), "page", "macos", true, true],
  ["Cmd+Alt+I on Windows", key("i", "KeyI", { meta: true, alt: true }), "page", "windows", true, false],
  ["Ctrl+plus", key("+", "Equal", { ctrl: true }), "page", "windows", true, false],
  ["Cmd+[", key("[", "BracketLeft", { meta: true }), "page", "macos", true, true],
  ["Alt+ArrowLeft in a field on macOS", key("ArrowLeft", "ArrowLeft", { alt: true }), "field", "macos", true, false],
  ["Alt+ArrowLeft outside a field on macOS", key("ArrowLeft", "ArrowLeft", { alt: true }), "page", "macos", true, true],
  ["Alt+ArrowLeft in a field on Windows", key("ArrowLeft", "ArrowLeft", { alt: true }), "field", "windows", true, true],
  ["a plain letter", key("r", "KeyR"), "field", "windows", false, false],
];

let field: HTMLInputElement;
let plain: HTMLDivElement;
beforeEach(() => {
  document.body.innerHTML = '<input type="text"><div tabindex="0">page</div>';
  field = document.querySelector("input")!;
  plain = document.querySelector("div")!;
});
afterEach(() => {
  document.body.innerHTML = "";
});

function press(target: Element, { name, code, mods }: ReturnType<typeof key>): boolean {
  const event = new KeyboardEvent("keydown", {
    key: name,
    code,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    metaKey: !!mods.meta,
    bubbles: true,
    cancelable: true,
  });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("keys", () => {
  it.each(KEYS)("%s: %s", (_name, pressed, where, platform, whileLoading, afterBoot) => {
    const target = where === "field" ? field : plain;
    const remove = installLoadBlocker(document);
    expect(press(target, pressed)).toBe(whileLoading);
    remove();
    const event = new KeyboardEvent("keydown", {
      key: pressed.name,
      code: pressed.code,
      ctrlKey: !!pressed.mods.ctrl,
      shiftKey: !!pressed.mods.shift,
      altKey: !!pressed.mods.alt,
      metaKey: !!pressed.mods.meta,
    });
    Object.defineProperty(event, "target", { value: target });
    expect(shouldBlockWebviewShortcut(event, platform)).toBe(afterBoot);
  });
});

describe("mouse buttons and the context menu", () => {
  const click = (type: string, button: number) => {
    const event = new MouseEvent(type, { button, bubbles: true, cancelable: true });
    plain.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    ["load blocker", () => installLoadBlocker(document)],
    ["regular policy", () => installContextMenuPolicy()],
  ])("the %s never lets the back and forward buttons through", (_name, install) => {
    const remove = install();
    for (const type of ["mousedown", "mouseup", "auxclick"]) {
      expect([click(type, 3), click(type, 4), click(type, 0)]).toEqual([true, true, false]);
    }
    remove();
  });

  it.each([
    ['<input type="text">', true],
    ["<input>", true],
    ["<textarea></textarea>", true],
    ['<div contenteditable="true"><b>text</b></div>', true],
    ['<div contenteditable="plaintext-only"></div>', true],
    ['<div role="textbox"></div>', true],
    ['<input type="checkbox">', false],
    ['<input type="button">', false],
    ["<button>OK</button>", false],
    ['<div contenteditable="false"></div>', false],
  ])("after boot, %s keeps its context menu: %s", (html, kept) => {
    document.body.innerHTML = html;
    const element = document.body.firstElementChild!;
    const target = element.firstChild instanceof Text || element.firstElementChild ? (element.firstChild ?? element) : element;
    expect(isEditableContextTarget(target)).toBe(kept);
    const regular = installContextMenuPolicy();
    const seen: boolean[] = [];
    const listener = () => seen.push(true);
    document.addEventListener("contextmenu", listener);
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    target.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(!kept);
    // The interface's own handlers still hear it.
    expect(seen).toEqual([true]);
    regular();
    const blocker = installLoadBlocker(document);
    const loading = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    target.dispatchEvent(loading);
    expect(loading.defaultPrevented).toBe(true);
    expect(seen).toEqual([true]);
    blocker();
    document.removeEventListener("contextmenu", listener);
  });

  it("installs the load blocker once per document, and removing it twice is harmless", () => {
    const first = installLoadBlocker(document);
    expect(installLoadBlocker(document)).toBe(first);
    first();
    first();
    expect(click("mousedown", 3)).toBe(false);
    expect(installLoadBlocker(document, false)).not.toBe(first);
    expect(click("mousedown", 3)).toBe(false);
  });
});
