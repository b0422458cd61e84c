// The regular input policy, installed by the boot module for the rest of the
// program's run: the context menu only in editable fields, and the browser's
// reload, find, print, history and developer chords blocked per platform.
import { currentPlatform, type PlatformName } from "../ui/platform";
import { anyKey, arrowSideways, BROWSER_BUTTONS, bracket, listen, type Remove } from "./inputKeys";

const EDITABLE_SELECTOR =
  'input, textarea, [contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"], [role="textbox"]';
const NOT_TEXT_INPUTS = new Set(["button", "checkbox", "radio", "submit", "reset", "file", "image", "range", "color", "hidden"]);

function editableAttribute(element: Element): boolean {
  const value = element.getAttribute("contenteditable");
  return value === "" || value === "true" || value === "plaintext-only";
}

export function isEditableContextTarget(target: EventTarget | null): boolean {
  if (target instanceof Text) return target.parentElement ? isEditableContextTarget(target.parentElement) : false;
  if (!(target instanceof Element)) return false;
  const match = target.closest(EDITABLE_SELECTOR);
  if (match) {
    if (match instanceof HTMLInputElement) return !NOT_TEXT_INPUTS.has((match.getAttribute("type") || "text").toLowerCase());
    if (match instanceof HTMLTextAreaElement || match.getAttribute("role") === "textbox") return true;
    return (match as HTMLElement).isContentEditable || editableAttribute(match);
  }
  for (let element: Element | null = target; element; element = element.parentElement)
    if ((element as HTMLElement).isContentEditable) return true;
  return false;
}

export function shouldBlockWebviewShortcut(event: KeyboardEvent, platform: PlatformName = currentPlatform()): boolean {
  const mac = platform === "macos";
  const primary = mac ? event.metaKey : event.ctrlKey;
  if (anyKey(event, ["f3", "f5", "f12", "browserback", "browserforward"])) return true;
  if (primary && anyKey(event, ["f", "p", "r", "s", "u"])) return true;
  if (!mac && event.ctrlKey && event.shiftKey && anyKey(event, ["i", "j", "c"])) return true;
  if (mac && event.metaKey && event.altKey && anyKey(event, ["i", "j", "c"])) return true;
  if (event.metaKey && bracket(event)) return true;
  if (event.altKey && arrowSideways(event)) return !(mac && isEditableContextTarget(event.target));
  return false;
}

export function installContextMenuPolicy(enabled = true): Remove {
  if (!enabled || typeof document === "undefined") return () => {};
  return listen(document, (event) => {
    if (event.type === "contextmenu") {
      if (!isEditableContextTarget(event.target)) event.preventDefault();
      return;
    }
    const blocked =
      (event instanceof KeyboardEvent && shouldBlockWebviewShortcut(event)) ||
      (event instanceof MouseEvent && BROWSER_BUTTONS.has(event.button));
    if (!blocked) return;
    event.preventDefault();
    event.stopPropagation();
  });
}
