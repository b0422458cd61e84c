// The parts of the skins view: the art of a skin (its preview or the
// window drawn from its colours), a card or row, the pager, the lightbox
// and the three sheets (details, delete, group).
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { SkinGroup } from "../../api/records/themes";
import { useI18n } from "../../i18n";
import { Icon, Sheet, useFocusTrap } from "../../ui";
import { colourArt, pagerButtons, safePreviewUrl, swatches, verifiedShort, type SkinItem } from "./skinsModel";

// Loads a skin's preview once per key; the page answers from its cache
// after that. A failed load is remembered as none.
export type PreviewLoader = (item: SkinItem) => Promise<string | null>;

export function SkinArt({
  item,
  loadPreview,
  generation,
  onZoom,
  large = false,
}: {
  item: SkinItem;
  loadPreview: PreviewLoader;
  generation: number;
  onZoom?: (url: string) => void;
  large?: boolean;
}) {
  const { t } = useI18n();
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!item.hasPreview) return;
    let current = true;
    setUrl(null);
    loadPreview(item)
      .then((loaded) => current && setUrl(safePreviewUrl(loaded)))
      .catch(() => current && setUrl(null));
    return () => {
      current = false;
    };
    // the item's identity and the catalog generation decide a new load
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [item.kind, item.id, item.preview, item.version, item.hasPreview, generation]);

  const className = `skin-art${large ? " large" : ""}`;
  if (item.hasPreview)
    return (
      <button
        type="button"
        className={`${className} skin-preview`}
        disabled={url === null}
        aria-label={t("themes.zoom")}
        title={t("themes.zoom")}
        onClick={() => url && onZoom?.(url)}
      >
        {url && <img src={url} alt="" draggable={false} />}
      </button>
    );
  return <ColourArt colors={item.colors} className={className} />;
}

function ColourArt({ colors, className }: { colors: Record<string, string>; className: string }) {
  const art = colourArt(colors);
  const style = art
    ? ({ "--art-bg": art.backdrop, "--art-panel": art.panel, "--art-ink": art.ink, "--art-accent": art.accent } as React.CSSProperties)
    : undefined;
  return (
    <div className={`${className} colour-art`} style={style} aria-hidden="true">
      <span className="art-panel" />
      <span className="art-line one" />
      <span className="art-line two" />
      <span className="art-input">
        <span className="art-dot" />
      </span>
    </div>
  );
}

export function Swatches({ colors, limit }: { colors: Record<string, string>; limit?: number }) {
  const shown = swatches(colors, limit);
  if (shown.length === 0) return null;
  return (
    <div className="skin-swatches">
      {shown.map(({ key, css }) => (
        <span key={key} className="swatch" style={{ background: css }} title={key} />
      ))}
    </div>
  );
}

export interface SkinBadgesProps {
  item: SkinItem;
  activeId: string | null;
  tryingId: string | null;
}

export function SkinBadges({ item, activeId, tryingId }: SkinBadgesProps) {
  const { t } = useI18n();
  return (
    <span className="skin-badges">
      {item.version && <span className="tag">v{item.version}</span>}
      {item.kind === "local" && item.origin === "dev" && (
        <span className="tag soon" title={t("themes.origin.devHint")}>
          {t("themes.origin.dev")}
        </span>
      )}
      {item.kind === "local" && item.id === activeId && <span className="tag ok">{t("themes.inUse")}</span>}
      {item.kind === "local" && item.id === tryingId && <span className="tag attention">{t("themes.trying")}</span>}
      {item.kind === "store" && item.installedVersion !== null && item.installedVersion === item.version && (
        <span className="tag ok">{t("themes.online.installed")}</span>
      )}
      {item.morvaVerified && (
        <span className="tag" title={t("themes.verifiedHint", { v: item.morvaVerified })}>
          @{verifiedShort(item.morvaVerified)}
        </span>
      )}
    </span>
  );
}

export function SkinTile({
  item,
  layout,
  active,
  badges,
  art,
  selectBox,
  actions,
}: {
  item: SkinItem;
  layout: "card" | "list";
  active: boolean;
  badges: ReactNode;
  art: ReactNode;
  selectBox: ReactNode;
  actions: ReactNode;
}) {
  return (
    <li className={`skin-tile ${layout}${active ? " is-active" : ""}`} data-skin={item.id}>
      {selectBox}
      {art}
      <div className="skin-body">
        <div className="skin-head">
          <span className="skin-name" dir="auto">
            {item.name}
          </span>
          {badges}
        </div>
        {item.author && (
          <div className="skin-author" dir="auto">
            @{item.author}
          </div>
        )}
        {item.description && (
          <div className="skin-desc" dir="auto">
            {item.description}
          </div>
        )}
        {layout === "card" && <Swatches colors={item.colors} limit={10} />}
        <div className="skin-actions">{actions}</div>
      </div>
    </li>
  );
}

export function Pager({ count, index, onPage }: { count: number; index: number; onPage: (page: number) => void }) {
  const { t } = useI18n();
  if (count <= 1) return null;
  return (
    <nav className="skin-pager" aria-label={t("themes.page.nav")}>
      <button type="button" className="btn sm ghost" disabled={index === 0} onClick={() => onPage(index - 1)}>
        {t("themes.page.prev")}
      </button>
      {pagerButtons(count, index).map((page, i) =>
        page === "gap" ? (
          <span key={`gap-${i}`} className="pager-gap" aria-hidden="true">
            …
          </span>
        ) : (
          <button
            key={page}
            type="button"
            className={`btn sm pager-page${page === index ? " primary" : " ghost"}`}
            aria-current={page === index ? "page" : undefined}
            onClick={() => onPage(page)}
          >
            {page + 1}
          </button>
        ),
      )}
      <button type="button" className="btn sm ghost" disabled={index === count - 1} onClick={() => onPage(index + 1)}>
        {t("themes.page.next")}
      </button>
    </nav>
  );
}

export function Lightbox({ url, onClose }: { url: string; onClose: () => void }) {
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, { onEsc: onClose, initialFocus: "first" });
  return (
    <div ref={box} className="skin-lightbox" role="dialog" aria-modal="true" aria-label={t("themes.zoom")} onClick={onClose}>
      <img src={url} alt="" draggable={false} />
      <button type="button" className="iconbtn lightbox-close" aria-label={t("themes.detail.close")} onClick={onClose}>
        <Icon name="close" />
      </button>
    </div>
  );
}

export function DetailSheet({
  item,
  open,
  art,
  badges,
  actions,
  onClose,
}: {
  item: SkinItem | null;
  open: boolean;
  art: ReactNode;
  badges: ReactNode;
  actions: ReactNode;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const dash = "—";
  const rows: [string, ReactNode][] = item
    ? [
        [t("themes.detail.id"), <code key="id">{item.id}</code>],
        [t("themes.detail.version"), item.version ? `v${item.version}` : dash],
        [t("themes.detail.author"), item.author ? `@${item.author}` : dash],
        [t("themes.detail.appearance"), item.appearance || dash],
        [t("themes.detail.verified"), item.morvaVerified || dash],
        [t("themes.detail.license"), item.license || dash],
        [t("themes.detail.tags"), item.tags.length ? item.tags.join(", ") : dash],
      ]
    : [];
  return (
    <Sheet open={open} onDismiss={onClose} labelledBy="skin-detail-title" centeredInExpanded initialFocus="dismiss">
      {item && (
        <div className="skin-detail">
          {art}
          <h2 id="skin-detail-title" className="sheet-title" dir="auto">
            {item.name}
          </h2>
          {badges}
          {item.description && (
            <p className="sheet-body" dir="auto">
              {item.description}
            </p>
          )}
          <dl className="skin-facts">
            {rows.map(([label, value]) => (
              <div key={label} className="skin-fact">
                <dt>{label}</dt>
                <dd dir="auto">{value}</dd>
              </div>
            ))}
          </dl>
          <Swatches colors={item.colors} />
          <div className="sheet-actions">
            {actions}
            <button type="button" className="btn ghost" onClick={onClose}>
              {t("themes.detail.close")}
            </button>
          </div>
        </div>
      )}
    </Sheet>
  );
}

export function DeleteSheet({
  ids,
  names,
  more,
  deleting,
  onCancel,
  onConfirm,
}: {
  ids: string[] | null;
  names: string[];
  more: number;
  deleting: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { t } = useI18n();
  const many = (ids?.length ?? 0) > 1;
  const n = ids?.length ?? 0;
  return (
    <Sheet open={ids !== null} onDismiss={onCancel} dismissable={!deleting} labelledBy="skin-delete-title" initialFocus="dismiss">
      <div className="skin-delete">
        <h2 id="skin-delete-title" className="sheet-title">
          {many ? t("themes.delete.confirmMany", { n }) : t("themes.delete.confirmOne")}
        </h2>
        {many ? (
          <>
            <p className="sheet-body">{t("themes.delete.bodyMany", { n })}</p>
            <ul className="skin-delete-names">
              {names.map((name, i) => (
                <li key={`${i}-${name}`} dir="auto">
                  {name}
                </li>
              ))}
              {more > 0 && <li className="more">… {t("themes.delete.more", { n: more })}</li>}
            </ul>
          </>
        ) : (
          <p className="sheet-body" dir="auto">
            {t("themes.delete.bodyOne", { name: names[0] ?? "" })}
          </p>
        )}
        <div className="sheet-actions">
          <button type="button" className="btn ghost" disabled={deleting} onClick={onCancel}>
            {t("themes.delete.cancel")}
          </button>
          <button type="button" className="btn danger" disabled={deleting} onClick={onConfirm}>
            {deleting ? t("themes.delete.deleting") : t("themes.delete.ok")}
          </button>
        </div>
      </div>
    </Sheet>
  );
}

export type GroupDialogState = { mode: "create" } | { mode: "rename" | "delete"; id: string } | null;

export function GroupDialog({
  dialog,
  groups,
  busy,
  onClose,
  onSubmit,
}: {
  dialog: GroupDialogState;
  groups: readonly SkinGroup[];
  busy: boolean;
  onClose: () => void;
  onSubmit: (name: string) => void;
}) {
  const { t } = useI18n();
  const group = dialog && dialog.mode !== "create" ? groups.find((g) => g.id === dialog.id) : undefined;
  const [name, setName] = useState("");
  // Kept while the sheet plays its closing animation.
  const [shown, setShown] = useState<GroupDialogState>(dialog);
  useEffect(() => {
    if (dialog) {
      setShown(dialog);
      setName(dialog.mode === "rename" ? (group?.name ?? "") : "");
    }
    // a new dialog starts its field afresh
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dialog]);
  const mode = (dialog ?? shown)?.mode ?? "create";
  const blank = name.trim() === "";
  const disabled = busy || (mode !== "delete" && blank);
  const submit = () => {
    if (!disabled) onSubmit(name);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // An input method's Enter picks a candidate; it never submits.
    if (event.key !== "Enter" || event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    submit();
  };
  const title =
    mode === "create" ? t("themes.group.createTitle") : mode === "rename" ? t("themes.group.renameTitle") : t("themes.group.deleteTitle");
  return (
    <Sheet
      open={dialog !== null}
      onDismiss={onClose}
      labelledBy="skin-group-title"
      centeredInExpanded
      initialFocus={mode === "delete" ? "primary" : "first"}
    >
      <div className="skin-group-dialog">
        <h2 id="skin-group-title" className="sheet-title">
          {title}
        </h2>
        {mode === "delete" ? (
          <p className="sheet-body" dir="auto">
            {t("themes.group.deleteConfirm", { name: group?.name ?? "" })}
          </p>
        ) : (
          <label className="skin-field">
            <span className="skin-field-label">{t("themes.group.nameLabel")}</span>
            <input
              type="text"
              value={name}
              dir="auto"
              placeholder={t("themes.group.namePlaceholder")}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={onKeyDown}
            />
          </label>
        )}
        <div className="sheet-actions">
          <button type="button" className="btn ghost" onClick={onClose}>
            {t("themes.detail.close")}
          </button>
          <button type="button" className={`btn ${mode === "delete" ? "danger" : "primary"}`} disabled={disabled} onClick={submit}>
            {mode === "create" ? t("themes.group.create") : mode === "rename" ? t("themes.group.save") : t("themes.group.delete")}
          </button>
        </div>
      </div>
    </Sheet>
  );
}
