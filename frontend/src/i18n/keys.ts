// Every text key of the interface, grouped by its first segment. Each
// language's dictionary holds exactly these keys.
export const TEXT_KEYS = [
  // app
  "app.name",
  // nav
  "nav.back", "nav.settings", "nav.config", "nav.minimize", "nav.close", "nav.expand", "nav.collapse",
  "nav.maximize",
  // rail
  "rail.home", "rail.nav",
  // themes
  "themes.title", "themes.view", "themes.view.card", "themes.view.list", "themes.select", "themes.select.manage",
  "themes.select.done", "themes.select.all", "themes.select.count", "themes.select.delete", "themes.select.cancel",
  "themes.details", "themes.delete", "themes.delete.confirmOne", "themes.delete.confirmMany",
  "themes.delete.bodyOne", "themes.delete.bodyMany", "themes.delete.more", "themes.delete.cancel",
  "themes.delete.ok", "themes.delete.deleting", "themes.detail.id", "themes.detail.version", "themes.detail.author",
  "themes.detail.appearance", "themes.detail.verified", "themes.detail.license", "themes.detail.tags",
  "themes.detail.close", "themes.page.nav", "themes.page.prev", "themes.page.next", "themes.import",
  "themes.verifiedHint", "themes.online.header", "themes.online.install", "themes.online.installing",
  "themes.online.installed", "themes.online.update", "themes.online.offline", "themes.storage.header",
  "themes.storage.title", "themes.storage.change", "themes.storage.open", "themes.storage.migrated",
  "themes.storage.skipped", "themes.settingsSub", "themes.tryOn", "themes.tab.local", "themes.tab.store",
  "themes.refresh", "themes.category.label", "themes.category.all", "themes.category.anime", "themes.category.stars",
  "themes.category.tech", "themes.category.guofeng", "themes.category.games", "themes.category.wallpaper",
  "themes.category.other", "themes.group.label", "themes.group.all", "themes.group.store", "themes.group.dev",
  "themes.group.new", "themes.group.rename", "themes.group.delete", "themes.group.createTitle",
  "themes.group.renameTitle", "themes.group.deleteTitle", "themes.group.nameLabel", "themes.group.namePlaceholder",
  "themes.group.deleteConfirm", "themes.group.create", "themes.group.save", "themes.group.addTo",
  "themes.group.removeFrom", "themes.search", "themes.tryOnRestart", "themes.zoom", "themes.noResults",
  "themes.online.loading", "themes.busy.tryOn", "themes.applyRestart", "themes.busy.apply", "themes.reapply",
  "themes.inUse", "themes.trying", "themes.keep", "themes.revert", "themes.turnOff", "themes.enable",
  "themes.restoreFull", "themes.native", "themes.nativeHint", "themes.empty.title", "themes.empty.sub",
  "themes.devdir.title", "themes.devdir.sub", "themes.origin.dev", "themes.origin.devHint",
  "themes.devdir.placeholder", "themes.devdir.save", "themes.status.unsupported", "themes.status.active",
  "themes.status.tryingOn", "themes.status.paused", "themes.status.recovery", "themes.status.needsDebug",
  "themes.status.daemonError",
  // home
  "home.checking", "home.idle.title", "home.uptodate.title", "home.uptodate.sub", "home.official",
  "home.checkedJustNow", "home.recheck", "home.launch", "home.launching", "home.restart", "home.releaseDate",
  "home.installLocation", "home.currentVersion", "home.updateSize", "home.update.title", "home.update.size",
  "home.update.cta", "home.skipCurrent", "home.skipCurrent.detail", "home.skip.toast", "home.none.title",
  "home.none.sub", "home.none.cta", "home.manualExisting", "home.manualExisting.title", "home.manualExisting.body",
  "home.manualExisting.pick", "home.manualExisting.empty", "home.manualExisting.adopt", "home.manualExisting.hint",
  "home.external.title", "home.external.desc", "home.external.cta", "home.error.title", "home.error.sub",
  "home.error.network.title", "home.error.network.sub", "home.error.details", "home.error.hideDetails",
  "home.source", "home.stale.rechecked",
  // versionPicker
  "versionPicker.entry", "versionPicker.title", "versionPicker.body", "versionPicker.sourceHint",
  "versionPicker.chooseArchitecture", "versionPicker.recommended", "versionPicker.current", "versionPicker.target",
  "versionPicker.compatible", "versionPicker.offline", "versionPicker.offlineBody", "versionPicker.confirmTitle",
  "versionPicker.confirmBody", "versionPicker.confirmFreshBody", "versionPicker.confirmLocalFreshBody",
  "versionPicker.githubAsset", "versionPicker.localPackage", "versionPicker.blockUpdatesNote",
  "versionPicker.downloadInstall", "versionPicker.verifyInstall",
  // error
  "error.install", "error.busy", "error.network", "error.timeout", "error.disk_space", "error.disk_write",
  "error.permission", "error.signature", "error.artifact", "error.incompatible", "error.unsupported",
  "error.generic",
  // crash
  "crash.title", "crash.body", "crash.bodyActive", "crash.bodyCritical", "crash.bodyPaused", "crash.reload",
  "crash.copy", "crash.copied", "crash.details", "crash.hideDetails", "crash.quit",
  // prov
  "prov.managed", "prov.external",
  // confirm
  "confirm.title", "confirm.body", "confirm.cancel", "confirm.ok",
  // close
  "close.confirm.title", "close.confirm.body", "close.confirm.ok", "close.blocked.title", "close.blocked.body",
  "close.blocked.reason.committing", "close.blocked.reason.finishing", "close.blocked.reason.otherProcess",
  "close.blocked.ok",
  // progress
  "progress.title", "progress.installing", "progress.downloadingFrom", "progress.preparing", "progress.pause",
  "progress.pausePending", "progress.cancel", "progress.cancelPending", "progress.cancelled",
  "progress.cannotCancel", "progress.stopRejected", "progress.stopDeliveryFailed", "progress.stopUninterruptible",
  "progress.discardFailed", "progress.resume", "progress.paused.title", "progress.finishing",
  // install
  "install.done.title", "install.done.open", "install.partial.note", "install.partial.pending",
  "install.partial.record",
  // success
  "success.title", "success.flow", "success.manualLaunch", "success.rolledBack", "success.done",
  // settings
  "settings.title", "settings.source.header", "settings.source.auto", "settings.source.autoDesc",
  "settings.source.recommended", "settings.source.mirror", "settings.source.mirrorDesc", "settings.source.official",
  "settings.source.officialDesc", "settings.source.custom", "settings.source.customPlaceholder",
  "settings.general.header", "settings.general.checkOnStartup", "settings.general.periodicCheck",
  "settings.general.checkFrequency", "settings.general.intervalEvery", "settings.general.interval15m",
  "settings.general.interval1h", "settings.general.interval6h", "settings.general.customInterval",
  "settings.general.intervalHours", "settings.general.intervalMinutes", "settings.general.intervalSeconds",
  "settings.general.intervalHoursSuffix", "settings.general.intervalMinutesSuffix",
  "settings.general.intervalSecondsSuffix", "settings.general.askBefore", "settings.general.disableMorvaSelfUpdates",
  "settings.general.autostart", "settings.general.autostartNote", "settings.general.confirmClose",
  "settings.updateReminder.header", "settings.updateReminder.none", "settings.updateReminder.skippedVersion",
  "settings.updateReminder.quiet", "settings.updateReminder.restore", "settings.windows.header",
  "settings.windows.msix", "settings.windows.msixDesc", "settings.windows.portable",
  "settings.windows.portableDescDefault", "settings.windows.portableDescCustom", "settings.windows.installRoot",
  "settings.windows.installRootDesc", "settings.windows.installRootDefault", "settings.windows.installRootCustom",
  "settings.windows.installRootReset", "settings.saving", "settings.loading", "settings.general.periodicCheckNote",
  "settings.source.customRequired", "settings.network.proxySystemDesc", "settings.network.proxyRequired",
  "settings.more.configUnavailable", "settings.saveError", "settings.retry", "settings.health.header",
  "settings.health.description", "settings.health.ok", "settings.health.needsAttention", "settings.health.recovered",
  "settings.health.corrupt", "settings.health.settings", "settings.health.provenance", "settings.health.detail",
  "settings.health.unknownSource", "settings.health.restore", "settings.health.reset",
  "settings.health.clearProvenance", "settings.health.restoreConfirm.title", "settings.health.restoreConfirm.body",
  "settings.health.resetConfirm.title", "settings.health.resetConfirm.body.settings",
  "settings.health.resetConfirm.body.provenance", "settings.health.working", "settings.health.verified",
  "settings.health.noBackup", "settings.health.banner", "settings.appearance.header", "settings.appearance.theme",
  "settings.appearance.system", "settings.appearance.light", "settings.appearance.dark",
  "settings.appearance.language", "settings.network.header", "settings.network.proxy",
  "settings.network.proxySystem", "settings.network.proxyDirect", "settings.network.proxyCustom",
  "settings.network.proxyPlaceholder", "settings.more.header", "settings.more.config", "settings.more.soon",
  "settings.more.about", "settings.more.uninstall",
  // about
  "about.tagline", "about.version", "about.checkManager", "about.mgrChecking", "about.mgrDev",
  "about.mgrUnavailable", "about.mgrUpToDate", "about.mgrFound", "about.mgrConfirmBody", "about.feedback",
  "about.ilvoTitle", "about.ilvoSub", "about.openLogsDir", "about.copyDiagnostics", "about.diagnosticsCopied",
  "about.diagnosticsFailed",
  // uninstall
  "uninstall.heading", "uninstall.warn", "uninstall.needAdopt", "uninstall.status.loading", "uninstall.status.error",
  "uninstall.status.none", "uninstall.partial.title", "uninstall.partial.summary", "uninstall.partial.retryPending",
  "uninstall.partial.retryDone", "uninstall.partial.retryCleanup", "uninstall.partial.retryProvenance",
  "uninstall.partial.retryPurge", "uninstall.partial.retryRecord", "uninstall.keepData", "uninstall.keepDataNote",
  "uninstall.dataPath", "uninstall.dataAffects", "uninstall.copyPath", "uninstall.pathCopied", "uninstall.openDir",
  "uninstall.confirm", "uninstall.cancel", "uninstall.working", "uninstall.continue", "uninstall.purgeConfirm",
  "uninstall.confirm1.title", "uninstall.confirm1.bodyKeep", "uninstall.confirm1.bodyPurge",
  "uninstall.confirm2.title", "uninstall.confirm2.body",
  // config
  "config.soon", "config.desc",
  // source
  "source.auto", "source.mirror", "source.official", "source.custom",
  // win
  "win.confirm.body", "win.route.msix", "win.route.portable", "win.msixRisk.body", "win.msixRisk.switch",
  "win.installDir.title", "win.installDir.body", "win.installDir.useDefault", "win.installDir.useCurrent",
  "win.installDir.browse",
] as const;

export type TextKey = (typeof TEXT_KEYS)[number];
