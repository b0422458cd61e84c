// The version picker: install an older release from the historical catalog
// or a package file already downloaded. Two steps, browse and confirm; it
// changes nothing itself and hands the choice to the home view's
// historical flow through `onInstall`.
import type { HistoricalSelection } from "./operationRecords";

export type PickerPlatform = "windows" | "macos";

export interface VersionPickerProps {
  open: boolean;
  platform: PickerPlatform;
  // Empty when nothing is installed.
  currentVersion: string;
  // The host's or the install's architecture text, or null.
  architecture: string | null;
  onDismiss: () => void;
  // The historical flow: closes the picker when it starts; rejects (with
  // the text of `error.busy`) when the home view is busy.
  onInstall: (selection: HistoricalSelection, blockUpdates: boolean) => Promise<void>;
}

export function VersionPicker(_props: VersionPickerProps) {
  return null;
}
