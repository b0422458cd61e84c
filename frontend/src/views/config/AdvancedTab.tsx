// The advanced tab: the raw config.toml, masked and read-only until the
// sensitive values are shown; validation, restore and the raw save.
import type { MorvaConfigView } from "../../api/records/config";
import type { ConfigParts } from "./ConfigView";
import { rawDirty } from "./configModel";
import { BusyIcon, SwitchLine } from "./fields";

export function AdvancedTab({ state, c, off, patch, actions, view }: ConfigParts & { view: MorvaConfigView }) {
  const shown = state.showSecrets;
  const noBackup = off("restore") && !view.backupAvailable;
  return (
    <div className="config-tab">
      <section className="config-card">
        <SwitchLine
          title={c("showSecrets")}
          checked={shown}
          disabled={off("showSecrets")}
          onChange={(showSecrets) => patch({ showSecrets })}
        />
        {!shown && <p className="config-hint">{c("hiddenHint")}</p>}
        <textarea
          className="config-input config-raw mono"
          dir="ltr"
          aria-label="config.toml"
          value={shown ? state.raw : view.redactedRaw}
          readOnly={!shown}
          disabled={off("rawEditor")}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          wrap="off"
          rows={16}
          onChange={(e) => shown && patch({ raw: e.target.value })}
        />
        {rawDirty(state) && <p className="config-dirty">{c("rawDirty")}</p>}
      </section>
      <div className="config-actions">
        <button type="button" className="btn ghost" disabled={off("validate")} onClick={actions.validate}>
          <BusyIcon busy={state.busy} runs="validate" icon="check" />
          {c("validate")}
        </button>
        <button
          type="button"
          className="btn ghost"
          disabled={off("restore")}
          title={noBackup ? c("noBackup") : undefined}
          onClick={actions.restore}
        >
          <BusyIcon busy={state.busy} runs="restore" icon="refresh" />
          {c("restore")}
        </button>
        <button type="button" className="btn primary" disabled={off("saveRaw")} onClick={actions.saveRaw}>
          <BusyIcon busy={state.busy} runs="raw" icon="check" />
          {c("saveRaw")}
        </button>
      </div>
    </div>
  );
}
