// The shared controls, formats and failure presentation of every view, its
// title bars and the rows of its lists.
export { CloseButton, CONFIRM_QUIT_EVENT, ExpandButton, MaximizeButton, MinimizeButton, NavBar, TopBar } from "./bars";
export { ErrorHero, Banner, DetailsToggle, FailureBanner, FailureText, ResultBar, RESULT_BAR_LEAVE_MS, type BannerTone } from "./failureViews";
export { describeFailure, failureMessage, failureTextKey, overrideFailure, plainFailure, type Failure } from "./failure";
export { buildDiagnosticsText } from "./diagnostics";
export { focusableElements, isFocusable, useFocusTrap, type InitialFocus } from "./focusTrap";
export { comparablePath, formatDateTime, formatMegabytes, ltrIsland, morvaHomeDisplayPath, samePath } from "./format";
export { Icon, ICON_NAMES, ICONS, type IconName } from "./icons";
export { Group, LinkRow, RadioRows, SwitchRow } from "./list";
export { Logo, MorvaMark, StatusRing, type RingVariant } from "./marks";
export { heroEntrance, prefersReducedMotion, registerEases, useHeroEntrance } from "./motion";
export { moveRadioSelection } from "./radio";
export { Segmented, Toggle, type SegmentedItem } from "./controls";
export { Sheet, SHEET_CLOSE_LIMIT_MS, type SheetProps } from "./Sheet";
export { useLatest } from "./useLatest";
export { withViewTransition } from "./viewTransition";
