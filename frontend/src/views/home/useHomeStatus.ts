// The install status a home view holds: the last answer, whether any answer
// or failure has arrived, and whether the last read failed.
import { useCallback, useState } from "react";
import { useHeldState } from "./useHeldState";
import { useLatest } from "../../ui";

export interface HomeStatusOptions<Status> {
  // The platform's status read.
  read: () => Promise<Status>;
  // Called with every status the view stores.
  onStored?: (status: Status) => void;
}

export interface HomeStatus<Status> {
  status: Status | null;
  statusRef: { readonly current: Status | null };
  statusAnswered: boolean;
  statusFailed: boolean;
  // The platform's status read, as it is.
  read: () => Promise<Status>;
  store: (next: Status) => void;
  // A status that came from elsewhere (focus re-check, adoption): stored as
  // an answer.
  accept: (next: Status) => void;
  // Reads the status; `writes` tells, once the answer is in, whether it may
  // still be stored (a late answer of an older activity is dropped). Gives
  // the status, or null when the read failed.
  refresh: (writes?: () => boolean) => Promise<Status | null>;
}

export function useHomeStatus<Status>(options: HomeStatusOptions<Status>): HomeStatus<Status> {
  const latest = useLatest(options);
  const [status, statusRef, storeHeld] = useHeldState<Status | null>(null);
  const [statusAnswered, setStatusAnswered] = useState(false);
  const [statusFailed, setStatusFailed] = useState(false);

  const store = useCallback(
    (next: Status) => {
      storeHeld(next);
      latest.current.onStored?.(next);
    },
    [storeHeld],
  );
  const accept = useCallback(
    (next: Status) => {
      store(next);
      setStatusAnswered(true);
      setStatusFailed(false);
    },
    [store],
  );
  const refresh = useCallback(
    async (writes: () => boolean = () => true): Promise<Status | null> => {
      try {
        const next = await latest.current.read();
        if (writes()) accept(next);
        return next;
      } catch {
        if (writes()) {
          setStatusFailed(true);
          setStatusAnswered(true);
        }
        return null;
      }
    },
    [accept],
  );
  const read = useCallback(() => latest.current.read(), []);
  return { status, statusRef, statusAnswered, statusFailed, read, store, accept, refresh };
}
