// The page-wide navigation lock: while any holder has it (the progress view
// for the whole time it is shown), the rail's items are disabled.
let holders = 0;
const listeners = new Set<(locked: boolean) => void>();

function tell(locked: boolean): void {
  for (const listener of Array.from(listeners)) listener(locked);
}

export function isNavigationLocked(): boolean {
  return holders > 0;
}

// Adds one holder; the release removes it once, however often it is called.
export function acquireNavigationLock(): () => void {
  holders += 1;
  if (holders === 1) tell(true);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders -= 1;
    if (holders === 0) tell(false);
  };
}

export function subscribeNavigationLock(listener: (locked: boolean) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
