// What the two input filters share: key matching by key name and physical
// key code, and the five document events they listen to in the capture phase.
export type Remove = () => void;
export const EVENTS = ["contextmenu", "keydown", "mousedown", "mouseup", "auxclick"] as const;
export const BROWSER_BUTTONS = new Set([3, 4]);

export function keyIs(event: KeyboardEvent, name: string): boolean {
  const key = (event.key || "").toLowerCase();
  const code = (event.code || "").toLowerCase();
  if (name.length === 1 && name >= "a" && name <= "z") return key === name || code === `key${name}`;
  return key === name || code === name;
}

export const anyKey = (event: KeyboardEvent, names: string[]) => names.some((name) => keyIs(event, name));
export const bracket = (event: KeyboardEvent) =>
  event.key === "[" || event.key === "]" || ["bracketleft", "bracketright"].includes((event.code || "").toLowerCase());
export const arrowSideways = (event: KeyboardEvent) => ["arrowleft", "arrowright"].includes((event.key || "").toLowerCase());

export function listen(doc: Document, handler: (event: Event) => void): Remove {
  for (const name of EVENTS) doc.addEventListener(name, handler, true);
  return () => {
    for (const name of EVENTS) doc.removeEventListener(name, handler, true);
  };
}

