// The basic tab: the providers, the model and its provider, reasoning,
// personality, the switches and the execution access, saved together;
// then the API key and the image-generation relay, each saved on its own.
import { useId } from "react";
import type { MorvaBasicConfigInput, MorvaConfigView } from "../../api/records/config";
import { Banner, Icon } from "../../ui";
import type { ConfigParts } from "./ConfigView";
import { isDangerous, listedProviders, modelChoices, modelList, RECOMMENDED_PROVIDER } from "./configModel";
import { BusyIcon, Choice, Field, onEnter, SECRET_FIELD, SwitchLine } from "./fields";
import { InlineConfirm } from "./InlineConfirm";

const REASONING = [
  ["minimal", "Minimal"],
  ["low", "Low"],
  ["medium", "Medium"],
  ["high", "High"],
  ["xhigh", "XHigh"],
] as const;
const PERSONALITY = ["none", "friendly", "pragmatic"];
const APPROVAL = ["untrusted", "on-request", "never"];
const SANDBOX = ["read-only", "workspace-write", "danger-full-access"];
const EXAMPLE_BASE_URL = "https://api.example.com/v1";

type Props = ConfigParts & { view: MorvaConfigView };

export function BasicTab(props: Props) {
  const { state, c, off, patch, actions } = props;
  const basic = state.basic;
  const edit = (change: Partial<MorvaBasicConfigInput>) => patch((s) => ({ basic: { ...s.basic, ...change } }));
  const automatic = { value: "", label: c("automatic") };
  const fieldOff = off("basicField");
  const submit = onEnter(actions.saveBasic, off("saveBasic"));
  const listed = listedProviders(props.view);
  const fetched = modelList(state);
  const providerIds = useId();
  const detailsName = listed.find((entry) => entry.id === basic.provider)?.name || basic.provider || c("newProvider");

  return (
    <div className="config-tab">
      <section className="config-section">
        <div className="config-section-head">
          <h2 id="config-providers" className="group-h">
            {c("providers")}
          </h2>
          <span className="tag">{c("providerCount", { count: listed.length })}</span>
        </div>
        <div className="config-providers">
          {listed.map((entry) => {
            const recommended = entry === RECOMMENDED_PROVIDER;
            const active = entry.id === basic.provider;
            const label = [entry.name || entry.id, entry.id, entry.baseUrl || c("automatic")];
            if (recommended) label.push(c("recommendedProvider"));
            return (
              <button
                key={entry.id}
                type="button"
                className={active ? "config-provider active" : "config-provider"}
                aria-label={label.join(" ")}
                aria-pressed={active}
                disabled={off("providerCard")}
                onClick={() => edit({ provider: entry.id, baseUrl: entry.baseUrl })}
              >
                <span className="config-provider-name">
                  {entry.name || entry.id}
                  {recommended && (
                    <span className="tag ok config-badge" title={c("recommendedProvider")}>
                      <Icon name="star" />
                      {c("recommendedProvider")}
                    </span>
                  )}
                  {active && <span className="tag config-badge">{c("providerSelected")}</span>}
                </span>
                <span className="config-provider-id mono" data-ltr="">
                  {entry.id}
                </span>
                <span className="config-provider-url mono" data-ltr="">
                  {entry.baseUrl || c("automatic")}
                </span>
              </button>
            );
          })}
          <button
            type="button"
            className="config-provider new"
            aria-label={c("newProvider")}
            disabled={off("providerCard")}
            onClick={() => edit({ provider: "", baseUrl: "" })}
          >
            <Icon name="plus" />
            <span className="config-provider-name">{c("newProvider")}</span>
          </button>
        </div>
      </section>

      <section className="config-card">
        <div className="config-details-head">
          <span className="config-label">{c("providerDetails")}</span>
          <span className="config-details-name">{detailsName}</span>
          <span className="config-provider-url mono" data-ltr="">
            {basic.baseUrl || c("automatic")}
          </span>
        </div>
        <Field
          label={c("model")}
          aside={
            <button
              type="button"
              className="mini-action"
              disabled={off("fetchModels")}
              onClick={actions.fetchModels}
            >
              <BusyIcon busy={state.busy} runs="models" icon="download" />
              {c("fetchModels")}
            </button>
          }
        >
          {(id) =>
            fetched ? (
              <Choice
                id={id}
                value={basic.model}
                options={modelChoices(fetched, basic.model)}
                disabled={fieldOff}
                onChange={(model) => edit({ model })}
              />
            ) : (
              <input
                id={id}
                className="config-input mono"
                value={basic.model}
                placeholder={c("modelPlaceholder")}
                spellCheck={false}
                disabled={fieldOff}
                onChange={(e) => edit({ model: e.target.value })}
                onKeyDown={submit}
              />
            )
          }
        </Field>
        <Field label={c("provider")}>
          {(id) => (
            <>
              <input
                id={id}
                className="config-input mono"
                value={basic.provider}
                placeholder={c("providerPlaceholder")}
                list={providerIds}
                spellCheck={false}
                disabled={fieldOff}
                onChange={(e) => edit({ provider: e.target.value })}
                onKeyDown={submit}
              />
              <datalist id={providerIds}>
                {listed.map((entry) => (
                  <option key={entry.id} value={entry.id} />
                ))}
              </datalist>
            </>
          )}
        </Field>
        <Field label={c("baseUrl")}>
          {(id) => (
            <input
              id={id}
              type="url"
              className="config-input"
              value={basic.baseUrl}
              placeholder={EXAMPLE_BASE_URL}
              spellCheck={false}
              disabled={fieldOff}
              onChange={(e) => edit({ baseUrl: e.target.value })}
              onKeyDown={submit}
            />
          )}
        </Field>
        <div className="config-pair">
          <Field label={c("reasoning")}>
            {(id) => (
              <Choice
                id={id}
                value={basic.reasoningEffort}
                options={[automatic, ...REASONING.map(([value, label]) => ({ value, label }))]}
                disabled={fieldOff}
                onChange={(reasoningEffort) => edit({ reasoningEffort })}
              />
            )}
          </Field>
          <Field label={c("personality")}>
            {(id) => (
              <Choice
                id={id}
                value={basic.personality}
                options={[automatic, ...PERSONALITY.map((value) => ({ value, label: value }))]}
                disabled={fieldOff}
                onChange={(personality) => edit({ personality })}
              />
            )}
          </Field>
        </div>
        <SwitchLine title={c("goalMode")} checked={basic.goalMode} disabled={fieldOff} onChange={(goalMode) => edit({ goalMode })} />
        <SwitchLine
          title={c("imageGenerationCompatibility")}
          hint={c("imageGenerationCompatibilityHint")}
          checked={basic.imageGenerationCompatibility}
          disabled={off("imageMode")}
          onChange={(imageGenerationCompatibility) => edit({ imageGenerationCompatibility })}
        />
        <SwitchLine
          title={c("disableResponseStorage")}
          checked={basic.disableResponseStorage}
          disabled={fieldOff}
          onChange={(disableResponseStorage) => edit({ disableResponseStorage })}
        />
      </section>

      <section className="config-card">
        <h2 id="config-access" className="group-h">
          {c("executionAccess")}
        </h2>
        <div className="config-pair">
          <Field label={c("approvalPolicy")}>
            {(id) => (
              <Choice
                id={id}
                value={basic.approvalPolicy}
                options={[automatic, ...APPROVAL.map((value) => ({ value, label: value }))]}
                disabled={fieldOff}
                onChange={(approvalPolicy) => edit({ approvalPolicy })}
              />
            )}
          </Field>
          <Field label={c("sandboxMode")}>
            {(id) => (
              <Choice
                id={id}
                value={basic.sandboxMode}
                options={[automatic, ...SANDBOX.map((value) => ({ value, label: value }))]}
                disabled={fieldOff}
                onChange={(sandboxMode) => edit({ sandboxMode })}
              />
            )}
          </Field>
        </div>
        {isDangerous(basic) && (
          <div className="config-danger" role="alert">
            <Icon name="alert" />
            <span>{c("dangerousCombination")}</span>
          </div>
        )}
      </section>

      <div className="config-actions">
        <button type="button" className="btn primary" disabled={off("saveBasic")} onClick={actions.saveBasic}>
          <BusyIcon busy={state.busy} runs="basic" icon="check" />
          {c("saveBasic")}
        </button>
      </div>

      <Credentials {...props} />
      <ImageGeneration {...props} />
    </div>
  );
}

function Credentials({ state, c, off, patch, actions, view }: Props) {
  return (
    <section className="config-card">
      <h2 id="config-credentials" className="group-h">
        {c("credentials")}
      </h2>
      <div className="config-keyhead">
        <span className="config-keyhead-text">
          <span className="config-label">
            {c("authFile")} · {c("apiKey")}
          </span>
          <span className="config-path mono" data-ltr="" title={view.authPath}>
            {view.authPath}
          </span>
        </span>
        <KeyStatus configured={view.apiKeyConfigured} c={c} />
      </div>
      {view.authError !== null && <Banner tone="err">{view.authError}</Banner>}
      <Field label={c("apiKey")} hint={c("apiKeyHint")}>
        {(id) => (
          <input
            id={id}
            type={state.revealKey ? "text" : "password"}
            className="config-input mono"
            value={state.apiKey}
            placeholder={c("apiKeyPlaceholder")}
            disabled={off("apiKeyField")}
            {...SECRET_FIELD}
            onChange={(e) => patch({ apiKey: e.target.value, ...(e.target.value === "" ? { revealKey: false } : {}) })}
            onKeyDown={onEnter(actions.saveApiKey, off("saveApiKey"))}
          />
        )}
      </Field>
      <SwitchLine
        title={c("showApiKey")}
        checked={state.revealKey}
        disabled={off("revealKey")}
        onChange={(revealKey) => patch({ revealKey })}
      />
      <div className="config-actions">
        {view.apiKeyConfigured && (
          <button
            type="button"
            className="btn ghost danger-text"
            disabled={off("deleteApiKey") || state.apiKeyDelete}
            onClick={() => patch({ apiKeyDelete: true })}
          >
            <BusyIcon busy={state.busy} runs="delete-api-key" icon="trash" />
            {c("deleteApiKey")}
          </button>
        )}
        <button type="button" className="btn primary" disabled={off("saveApiKey")} onClick={actions.saveApiKey}>
          <BusyIcon busy={state.busy} runs="api-key" icon="shield" />
          {c("saveApiKey")}
        </button>
      </div>
      {state.apiKeyDelete && (
        <InlineConfirm
          id="config-delete-key"
          question={c("deleteApiKeyConfirm")}
          confirmLabel={c("deleteApiKey")}
          cancelLabel={c("cancel")}
          working={state.busy === "delete-api-key"}
          confirmDisabled={off("confirmDelete")}
          onConfirm={actions.deleteApiKey}
          onCancel={() => patch({ apiKeyDelete: false })}
        />
      )}
    </section>
  );
}

function ImageGeneration({ state, c, off, patch, actions, view }: Props) {
  const suggestions = useId();
  const fieldOff = off("imageField");
  const submit = onEnter(actions.saveImageApiKey, off("saveImageApiKey"));
  return (
    <section className="config-card">
      <div className="config-keyhead">
        <span className="config-keyhead-text">
          <h2 id="config-image" className="config-keyhead-title">
            {view.imageGenerationBaseUrl ? (
              <span className="mono" data-ltr="">
                {view.imageGenerationBaseUrl}
              </span>
            ) : (
              c("imageApiKey")
            )}
          </h2>
          <span className="config-path mono" data-ltr="">
            ~/.morva/imagegen-relay.json
          </span>
        </span>
        <KeyStatus configured={view.imageGenerationApiKeyConfigured} c={c} />
      </div>
      <Field label={c("imageBaseUrl")}>
        {(id) => (
          <input
            id={id}
            type="url"
            className="config-input"
            value={state.imageBaseUrl}
            placeholder={EXAMPLE_BASE_URL}
            spellCheck={false}
            disabled={fieldOff}
            onChange={(e) => patch({ imageBaseUrl: e.target.value })}
            onKeyDown={submit}
          />
        )}
      </Field>
      <Field
        label={c("imageModel")}
        hint={c("imageModelPlaceholder")}
        aside={
          <button type="button" className="mini-action" disabled={off("fetchImageModels")} onClick={actions.fetchImageModels}>
            <BusyIcon busy={state.busy} runs="image-models" icon="download" />
            {c("fetchImageModels")}
          </button>
        }
      >
        {(id) =>
          state.imageModels.length > 0 ? (
            <Choice
              id={id}
              value={state.imageModel}
              options={modelChoices(state.imageModels, state.imageModel)}
              disabled={fieldOff}
              onChange={(imageModel) => patch({ imageModel })}
            />
          ) : (
            <>
              <input
                id={id}
                className="config-input mono"
                value={state.imageModel}
                placeholder={c("imageModelPlaceholder")}
                list={suggestions}
                spellCheck={false}
                disabled={fieldOff}
                onChange={(e) => patch({ imageModel: e.target.value })}
                onKeyDown={submit}
              />
              <datalist id={suggestions}>
                {state.imageModels.map((model) => (
                  <option key={model} value={model} />
                ))}
              </datalist>
            </>
          )
        }
      </Field>
      <Field label={c("imageApiKey")} hint={c("imageApiKeyHint")}>
        {(id) => (
          <input
            id={id}
            type="password"
            className="config-input mono"
            value={state.imageApiKey}
            placeholder={c("imageApiKeyPlaceholder")}
            disabled={fieldOff}
            {...SECRET_FIELD}
            onChange={(e) => patch({ imageApiKey: e.target.value })}
            onKeyDown={submit}
          />
        )}
      </Field>
      <div className="config-actions">
        {view.imageGenerationApiKeyConfigured && (
          <button
            type="button"
            className="btn ghost danger-text"
            disabled={off("deleteImageApiKey")}
            onClick={actions.deleteImageApiKey}
          >
            <BusyIcon busy={state.busy} runs="delete-image-api-key" icon="trash" />
            {c("deleteImageApiKey")}
          </button>
        )}
        <button type="button" className="btn primary" disabled={off("saveImageApiKey")} onClick={actions.saveImageApiKey}>
          <BusyIcon busy={state.busy} runs="image-api-key" icon="shield" />
          {c("saveImageApiKey")}
        </button>
      </div>
    </section>
  );
}

function KeyStatus({ configured, c }: { configured: boolean; c: Props["c"] }) {
  return (
    <span className={configured ? "tag ok config-status" : "tag attention config-status"}>
      <Icon name={configured ? "check" : "alert"} />
      {configured ? c("apiKeyConfigured") : c("apiKeyMissing")}
    </span>
  );
}
