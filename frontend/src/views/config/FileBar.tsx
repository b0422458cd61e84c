// The bar over the editor: the configuration file, whether it exists and
// has a previous version, and the button that opens its folder.
import type { MorvaConfigView } from "../../api/records/config";
import { Icon } from "../../ui";
import type { ConfigText } from "./configTexts";

export function FileBar({ view, c, onOpen }: { view: MorvaConfigView; c: ConfigText; onOpen: () => void }) {
  const state = view.exists ? (view.backupAvailable ? c("backupReady") : c("noBackup")) : c("fileMissing");
  return (
    <div className="config-filebar">
      <span className="ricon" aria-hidden="true">
        <Icon name="sliders" />
      </span>
      <div className="config-filebar-text">
        <span className="config-label">{c("file")}</span>
        <span className="config-path mono" data-ltr="" title={view.path}>
          {view.path}
        </span>
        <span className="config-filestate">{state}</span>
      </div>
      <button type="button" className="iconbtn" title={c("openFolder")} aria-label={c("openFolder")} onClick={onOpen}>
        <Icon name="folder" />
      </button>
    </div>
  );
}
