// The MCP tab: the servers with their switches and delete confirmations,
// or the editor of one server.
import type { McpServerEntry, MorvaConfigView } from "../../api/records/config";
import { Icon, Segmented, Toggle } from "../../ui";
import type { ConfigParts } from "./ConfigView";
import { mcpFormOf, mcpSummary, type McpForm } from "./configModel";
import { BusyIcon, Field, onEnter, SwitchLine } from "./fields";
import { InlineConfirm } from "./InlineConfirm";

type Props = ConfigParts & { view: MorvaConfigView };

export function McpTab(props: Props) {
  return props.state.mcpForm ? <McpEditor {...props} form={props.state.mcpForm} /> : <McpList {...props} />;
}

function McpList({ state, c, off, patch, actions, view }: Props) {
  const servers = view.mcpServers;
  const open = (server: McpServerEntry | null) => patch({ mcpForm: mcpFormOf(server), mcpDelete: null });
  return (
    <div className="config-tab">
      <div className="config-section-head">
        <span className="tag">{servers.length}</span>
        <button type="button" className="mini-action" disabled={off("addMcp")} onClick={() => open(null)}>
          <Icon name="plus" />
          {c("addMcp")}
        </button>
      </div>
      {servers.length === 0 ? (
        <p className="config-empty">{c("emptyMcp")}</p>
      ) : (
        <ul className="list config-mcp-list">
          {servers.map((server) => (
            <li key={server.name} className="config-mcp-item">
              <div className="row config-mcp-row">
                <button type="button" className="config-mcp-open" disabled={off("mcpRow")} onClick={() => open(server)}>
                  <span className="tag config-transport">{server.transport === "http" ? "HTTP" : "stdio"}</span>
                  <span className="config-mcp-text">
                    <span className="config-mcp-name">{server.name}</span>
                    <span className="config-mcp-summary mono" data-ltr="">
                      {mcpSummary(server)}
                    </span>
                  </span>
                  {server.hasSensitiveValues && <span className="tag attention">{c("sensitive")}</span>}
                </button>
                <Toggle
                  checked={server.enabled}
                  disabled={off("mcpRow")}
                  ariaLabel={`${c("enabled")} ${server.name}`}
                  onChange={(enabled) => actions.toggleMcp(server, enabled)}
                />
                <button
                  type="button"
                  className="iconbtn"
                  aria-label={`${c("delete")} ${server.name}`}
                  title={`${c("delete")} ${server.name}`}
                  disabled={off("mcpRow") || state.mcpDelete === server.name}
                  onClick={() => patch({ mcpDelete: server.name })}
                >
                  <BusyIcon busy={state.mcpDelete === server.name ? state.busy : null} runs="delete" icon="trash" />
                </button>
              </div>
              {state.mcpDelete === server.name && (
                <InlineConfirm
                  id="config-delete-mcp"
                  question={c("deleteConfirm", { name: server.name })}
                  confirmLabel={c("delete")}
                  cancelLabel={c("cancel")}
                  working={state.busy === "delete"}
                  confirmDisabled={off("confirmDelete")}
                  onConfirm={() => actions.deleteMcp(server.name)}
                  onCancel={() => patch({ mcpDelete: null })}
                />
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function McpEditor({ state, c, off, patch, actions, view, form }: Props & { form: McpForm }) {
  const edit = (change: Partial<McpForm>) => patch((s) => (s.mcpForm ? { mcpForm: { ...s.mcpForm, ...change } } : {}));
  const fieldOff = off("mcpEditorField");
  const submit = onEnter(actions.saveMcp, off("saveMcp"));
  const existing = form.originalName === null ? null : view.mcpServers.find((server) => server.name === form.originalName);
  return (
    <div className="config-tab">
      <section className="config-card" aria-labelledby="config-mcp-title">
        <div className="config-section-head">
          <h2 id="config-mcp-title" className="config-keyhead-title">
            {form.originalName === null ? c("newMcp") : c("editMcp")}
          </h2>
          <button type="button" className="linkbtn" disabled={off("mcpCancel")} onClick={() => patch({ mcpForm: null })}>
            {c("cancel")}
          </button>
        </div>
        {/* A disabled group disables the transport's options with the fields. */}
        <fieldset className="config-fieldset" disabled={fieldOff}>
          <Field label={c("name")}>
            {(id) => (
              <input
                id={id}
                className="config-input mono"
                value={form.name}
                placeholder={c("namePlaceholder")}
                spellCheck={false}
                onChange={(e) => edit({ name: e.target.value })}
                onKeyDown={submit}
              />
            )}
          </Field>
          <div className="config-field">
            <span className="config-label">{c("transport")}</span>
            <Segmented
              items={[
                { key: "stdio", label: "stdio" },
                { key: "http", label: "HTTP" },
              ]}
              value={form.transport}
              ariaLabel={c("transport")}
              onChange={(transport) => edit({ transport })}
            />
          </div>
          {form.transport === "stdio" ? (
            <>
              <Field label={c("command")}>
                {(id) => (
                  <input
                    id={id}
                    className="config-input mono"
                    value={form.command}
                    placeholder={c("commandPlaceholder")}
                    spellCheck={false}
                    onChange={(e) => edit({ command: e.target.value })}
                    onKeyDown={submit}
                  />
                )}
              </Field>
              <Field label={c("args")}>
                {(id) => (
                  <textarea
                    id={id}
                    className="config-input config-args mono"
                    dir="ltr"
                    rows={4}
                    value={form.argsText}
                    spellCheck={false}
                    onChange={(e) => edit({ argsText: e.target.value })}
                  />
                )}
              </Field>
            </>
          ) : (
            <Field label={c("url")}>
              {(id) => (
                <input
                  id={id}
                  type="url"
                  className="config-input"
                  value={form.url}
                  placeholder="https://mcp.example.com/mcp"
                  spellCheck={false}
                  onChange={(e) => edit({ url: e.target.value })}
                  onKeyDown={submit}
                />
              )}
            </Field>
          )}
          <SwitchLine title={c("enabled")} checked={form.enabled} disabled={fieldOff} onChange={(enabled) => edit({ enabled })} />
        </fieldset>
        {existing?.hasSensitiveValues && (
          <p className="config-note">
            <Icon name="shield" />
            <span>{c("sensitiveKept")}</span>
          </p>
        )}
        <div className="config-actions">
          <button type="button" className="btn primary" disabled={off("saveMcp")} onClick={actions.saveMcp}>
            <BusyIcon busy={state.busy} runs="mcp" icon="check" />
            {c("saveMcp")}
          </button>
        </div>
      </section>
    </div>
  );
}
