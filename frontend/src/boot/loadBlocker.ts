// The strict input filter the loader installs before anything else: no
// context menu anywhere and a wide list of browser keys blocked, until the
// boot succeeds (and for good on the static crash page).
import { anyKey, arrowSideways, BROWSER_BUTTONS, bracket, listen, type Remove } from "./inputKeys";

function blockedWhileLoading(event: KeyboardEvent): boolean {
  const primary = event.ctrlKey || event.metaKey;
  if (anyKey(event, ["f3", "f5", "f7", "f12", "browserback", "browserforward", "browserrefresh", "browsersearch"]))
    return true;
  if (primary && anyKey(event, ["f", "g", "j", "l", "o", "p", "r", "s", "u"])) return true;
  if (primary && (["0", "+", "-", "="].includes(event.key) ||
      ["digit0", "equal", "minus", "numpadadd", "numpadsubtract", "numpad0"].includes((event.code || "").toLowerCase())))
    return true;
  if (event.ctrlKey && event.shiftKey && anyKey(event, ["i", "j", "c"])) return true;
  if (event.metaKey && event.altKey && anyKey(event, ["i", "j", "c"])) return true;
  if (event.metaKey && bracket(event)) return true;
  return event.altKey && arrowSideways(event);
}

const loadBlockers = new WeakMap<Document, Remove>();

export function installLoadBlocker(doc: Document = document, enabled = true): Remove {
  if (!enabled) return () => {};
  const existing = loadBlockers.get(doc);
  if (existing) return existing;
  const stop = listen(doc, (event) => {
    const blocked =
      event.type === "contextmenu" ||
      (event instanceof KeyboardEvent && blockedWhileLoading(event)) ||
      (event instanceof MouseEvent && event.type !== "contextmenu" && BROWSER_BUTTONS.has(event.button));
    if (!blocked) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  });
  const remove: Remove = () => {
    stop();
    if (loadBlockers.get(doc) === remove) loadBlockers.delete(doc);
  };
  loadBlockers.set(doc, remove);
  return remove;
}

