// The interface texts in en. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "Morva App Manager",

  "nav.back": "Back",
  "nav.settings": "Settings",
  "nav.config": "Morva configuration",
  "nav.minimize": "Minimize",
  "nav.close": "Close",
  "nav.expand": "Expand workspace",
  "nav.collapse": "Collapse workspace",
  "nav.maximize": "Maximize",

  "rail.home": "Home",
  "rail.nav": "Navigation",

  "themes.title": "Skins",
  "themes.select.count": "{n} selected",
  "themes.detail.close": "Close",

  "home.error.title": "Check failed",
  "home.error.sub": "Try again later, or switch the update source in Settings.",
  "home.error.network.title": "Can’t reach the update server",
  "home.error.network.sub": "Check your connection and try again.",
  "home.error.details": "Show details",
  "home.error.hideDetails": "Hide details",
  "home.stale.rechecked": "The installed state changed — re-checked; please confirm again.",

  "error.install": "Install did not finish. Your current Morva was kept; expand the details and try again.",
  "error.busy": "Another operation is already running. Try again in a moment.",
  "error.network": "Can’t reach the update server. Check your connection and try again.",
  "error.timeout": "The operation timed out. Try again and expand the details for the specific cause.",
  "error.disk_space": "Not enough disk space. Free some space and try again.",
  "error.disk_write": "Couldn’t write to disk. Check permissions and free space, then try again.",
  "error.permission": "Permission denied. Expand the details, then grant the requested access or choose a writable location.",
  "error.signature": "Update signature check failed. Your current Morva was kept; try again later or switch the update source.",
  "error.artifact": "The update package is invalid or stale. Try again later, or switch the update source in Settings.",
  "error.incompatible": "This install method isn’t supported on this system. Try another install option.",
  "error.unsupported": "This platform doesn’t support this action yet.",
  "error.generic": "Something didn’t finish. Try again; if it keeps failing, copy diagnostics and send feedback.",

  "crash.title": "Something went wrong",
  "crash.body": "The manager hit an unexpected error. Your Morva install was not changed by this screen.",
  "crash.bodyActive": "The manager hit an unexpected error. A Morva install/update is still running in the background — use Reload to reconnect, or wait for it to finish.",
  "crash.bodyCritical": "The manager hit an unexpected error while a Morva install/update is at a critical step. Do not force-quit; use Reload to reconnect and wait for it to finish.",
  "crash.bodyPaused": "The manager hit an unexpected error. A download is paused in the background — use Reload to reconnect and resume or cancel.",
  "crash.reload": "Reload",
  "crash.copy": "Copy diagnostics",
  "crash.copied": "Diagnostics copied",
  "crash.details": "Show details",
  "crash.hideDetails": "Hide details",
  "crash.quit": "Quit",

  "prov.managed": "Managed",
  "prov.external": "Unmanaged",

  "confirm.title": "Update to {version}?",
  "confirm.body": "Morva will close and reopen automatically — about a minute. If Morva asks you to confirm quitting, click Quit there.",
  "confirm.cancel": "Cancel",
  "confirm.ok": "Update",

  "close.confirm.title": "Close the manager?",
  "close.confirm.body": "Morva keeps running — this only closes the manager window.",
  "close.confirm.ok": "Close",
  "close.blocked.title": "Can't quit yet",
  "close.blocked.body": "A critical install step is in progress. Please wait for it to finish.",
  "close.blocked.reason.committing": "A critical file replace is in progress. Forcing quit may leave the install incomplete.",
  "close.blocked.reason.finishing": "Finishing the install — please wait before closing.",
  "close.blocked.reason.otherProcess": "Another manager instance is busy. Please wait before closing.",
  "close.blocked.ok": "OK",

  "progress.cancelled": "Download cancelled.",

  "settings.title": "Settings",
  "settings.more.about": "About",

  "uninstall.heading": "Uninstall Morva",

  "source.auto": "Automatic",
  "source.mirror": "Mirror",
  "source.official": "Official",
  "source.custom": "Custom",
};

export default texts;
