// The window operations the shell grants the page. An operation the shell
// does not grant is missing from the bridge, and calling it fails.
import { BACKEND_UNAVAILABLE, shellBridge } from "../bridge";

type WindowOperation = "close" | "minimize" | "toggleMaximize" | "startDragging";

export function windowOperation(name: WindowOperation): Promise<unknown> {
  const operation = shellBridge()?.window?.[name];
  if (typeof operation !== "function") return Promise.reject(new Error(BACKEND_UNAVAILABLE));
  return operation();
}
