// The interface texts in de. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "Morva App-Manager",

  "nav.back": "Zurück",
  "nav.settings": "Einstellungen",
  "nav.config": "Morva-Konfiguration",
  "nav.minimize": "Minimieren",
  "nav.close": "Schließen",
  "nav.expand": "Arbeitsbereich erweitern",
  "nav.collapse": "Arbeitsbereich einklappen",
  "nav.maximize": "Maximieren",

  "rail.home": "Start",
  "rail.nav": "Hauptnavigation",

  "themes.title": "Designs",
  "themes.select.count": "{n} ausgewählt",
  "themes.detail.close": "Schließen",

  "home.error.title": "Prüfung fehlgeschlagen",
  "home.error.sub": "Versuchen Sie es später erneut oder wechseln Sie die Update-Quelle in den Einstellungen.",
  "home.error.network.title": "Update-Server nicht erreichbar",
  "home.error.network.sub": "Prüfen Sie Ihre Verbindung und versuchen Sie es erneut.",
  "home.error.details": "Details anzeigen",
  "home.error.hideDetails": "Details ausblenden",
  "home.stale.rechecked": "Der Installationsstatus hat sich geändert – erneut geprüft; bitte bestätigen Sie noch einmal.",

  "error.install": "Die Installation wurde nicht abgeschlossen. Ihr aktuelles Morva wurde beibehalten; öffnen Sie die Details und versuchen Sie es erneut.",
  "error.busy": "Es läuft bereits ein anderer Vorgang. Versuchen Sie es gleich noch einmal.",
  "error.network": "Der Update-Server ist nicht erreichbar. Prüfen Sie Ihre Verbindung und versuchen Sie es erneut.",
  "error.timeout": "Zeitüberschreitung beim Vorgang. Versuchen Sie es erneut; die genaue Ursache finden Sie in den Details.",
  "error.disk_space": "Nicht genügend Speicherplatz. Geben Sie Speicherplatz frei und versuchen Sie es erneut.",
  "error.disk_write": "Auf den Datenträger konnte nicht geschrieben werden. Prüfen Sie die Berechtigungen und den freien Speicherplatz und versuchen Sie es erneut.",
  "error.permission": "Zugriff verweigert. Öffnen Sie die Details und erteilen Sie den angeforderten Zugriff oder wählen Sie einen beschreibbaren Speicherort.",
  "error.signature": "Die Signaturprüfung des Updates ist fehlgeschlagen. Ihr aktuelles Morva wurde beibehalten; versuchen Sie es später erneut oder wechseln Sie die Update-Quelle.",
  "error.artifact": "Das Update-Paket ist ungültig oder veraltet. Versuchen Sie es später erneut oder wechseln Sie die Update-Quelle in den Einstellungen.",
  "error.incompatible": "Diese Installationsart wird auf diesem System nicht unterstützt. Versuchen Sie eine andere Installationsoption.",
  "error.unsupported": "Diese Aktion wird auf dieser Plattform noch nicht unterstützt.",
  "error.generic": "Etwas wurde nicht abgeschlossen. Versuchen Sie es erneut; wenn es weiterhin fehlschlägt, kopieren Sie die Diagnosedaten und senden Sie uns Feedback.",

  "crash.title": "Etwas ist schiefgelaufen",
  "crash.body": "Im Manager ist ein unerwarteter Fehler aufgetreten. Ihre Morva-Installation wurde durch diese Ansicht nicht verändert.",
  "crash.bodyActive": "Im Manager ist ein unerwarteter Fehler aufgetreten. Im Hintergrund läuft noch eine Installation bzw. ein Update von Morva – verbinden Sie sich mit „Neu laden“ erneut oder warten Sie, bis der Vorgang abgeschlossen ist.",
  "crash.bodyCritical": "Im Manager ist ein unerwarteter Fehler aufgetreten, während sich eine Installation bzw. ein Update von Morva in einem kritischen Schritt befindet. Beenden Sie das Programm nicht gewaltsam; verbinden Sie sich mit „Neu laden“ erneut und warten Sie, bis der Vorgang abgeschlossen ist.",
  "crash.bodyPaused": "Im Manager ist ein unerwarteter Fehler aufgetreten. Im Hintergrund ist ein Download pausiert – verbinden Sie sich mit „Neu laden“ erneut und setzen Sie ihn fort oder brechen Sie ihn ab.",
  "crash.reload": "Neu laden",
  "crash.copy": "Diagnosedaten kopieren",
  "crash.copied": "Diagnosedaten kopiert",
  "crash.details": "Details anzeigen",
  "crash.hideDetails": "Details ausblenden",
  "crash.quit": "Beenden",

  "prov.managed": "Verwaltet",
  "prov.external": "Nicht verwaltet",

  "confirm.title": "Auf {version} aktualisieren?",
  "confirm.body": "Morva wird automatisch geschlossen und wieder geöffnet – das dauert etwa eine Minute. Falls Morva Sie bittet, das Beenden zu bestätigen, klicken Sie dort auf „Beenden“.",
  "confirm.cancel": "Abbrechen",
  "confirm.ok": "Aktualisieren",

  "close.confirm.title": "Manager schließen?",
  "close.confirm.body": "Morva läuft weiter – es wird nur das Fenster des Managers geschlossen.",
  "close.confirm.ok": "Schließen",
  "close.blocked.title": "Beenden ist noch nicht möglich",
  "close.blocked.body": "Ein kritischer Installationsschritt läuft gerade. Bitte warten Sie, bis er abgeschlossen ist.",
  "close.blocked.reason.committing": "Gerade werden wichtige Dateien ersetzt. Ein erzwungenes Beenden kann die Installation unvollständig zurücklassen.",
  "close.blocked.reason.finishing": "Die Installation wird abgeschlossen – bitte warten Sie, bevor Sie schließen.",
  "close.blocked.reason.otherProcess": "Eine andere Instanz des Managers ist beschäftigt. Bitte warten Sie, bevor Sie schließen.",
  "close.blocked.ok": "Verstanden",

  "progress.cancelled": "Download abgebrochen.",

  "settings.title": "Einstellungen",
  "settings.more.about": "Über",

  "uninstall.heading": "Morva deinstallieren",

  "source.auto": "Automatisch",
  "source.mirror": "Spiegelserver",
  "source.official": "Offiziell",
  "source.custom": "Benutzerdefiniert",
};

export default texts;
