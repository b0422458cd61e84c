// The interface texts in fr. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "Gestionnaire Morva App",

  "nav.back": "Retour",
  "nav.settings": "Paramètres",
  "nav.config": "Configuration de Morva",
  "nav.minimize": "Réduire",
  "nav.close": "Fermer",
  "nav.expand": "Agrandir l’espace de travail",
  "nav.collapse": "Réduire l’espace de travail",
  "nav.maximize": "Agrandir",

  "rail.home": "Accueil",
  "rail.nav": "Navigation principale",

  "themes.title": "Habillages",
  "themes.select.count": "Sélection : {n}",
  "themes.detail.close": "Fermer",

  "home.error.title": "Échec de la vérification",
  "home.error.sub": "Réessayez plus tard, ou changez de source de mise à jour dans les paramètres.",
  "home.error.network.title": "Impossible de joindre le serveur de mise à jour",
  "home.error.network.sub": "Vérifiez votre connexion, puis réessayez.",
  "home.error.details": "Afficher les détails",
  "home.error.hideDetails": "Masquer les détails",
  "home.stale.rechecked": "L’état de l’installation a changé — nouvelle vérification effectuée ; veuillez confirmer à nouveau.",

  "error.install": "L’installation n’a pas abouti. Votre version actuelle de Morva a été conservée ; affichez les détails, puis réessayez.",
  "error.busy": "Une autre opération est déjà en cours. Réessayez dans un instant.",
  "error.network": "Impossible de joindre le serveur de mise à jour. Vérifiez votre connexion, puis réessayez.",
  "error.timeout": "L’opération a expiré. Réessayez et affichez les détails pour en connaître la cause précise.",
  "error.disk_space": "Espace disque insuffisant. Libérez de l’espace, puis réessayez.",
  "error.disk_write": "Impossible d’écrire sur le disque. Vérifiez les autorisations et l’espace libre, puis réessayez.",
  "error.permission": "Autorisation refusée. Affichez les détails, puis accordez l’accès demandé ou choisissez un emplacement accessible en écriture.",
  "error.signature": "La vérification de la signature de la mise à jour a échoué. Votre version actuelle de Morva a été conservée ; réessayez plus tard ou changez de source de mise à jour.",
  "error.artifact": "Le paquet de mise à jour est invalide ou périmé. Réessayez plus tard, ou changez de source de mise à jour dans les paramètres.",
  "error.incompatible": "Ce mode d’installation n’est pas pris en charge sur ce système. Essayez une autre option d’installation.",
  "error.unsupported": "Cette action n’est pas encore prise en charge sur cette plateforme.",
  "error.generic": "Une opération n’a pas abouti. Réessayez ; si le problème persiste, copiez les diagnostics et envoyez-nous vos commentaires.",

  "crash.title": "Un problème est survenu",
  "crash.body": "Le gestionnaire a rencontré une erreur inattendue. Cet écran n’a pas modifié votre installation de Morva.",
  "crash.bodyActive": "Le gestionnaire a rencontré une erreur inattendue. Une installation ou une mise à jour de Morva est toujours en cours en arrière-plan — cliquez sur Recharger pour vous y reconnecter, ou attendez qu’elle se termine.",
  "crash.bodyCritical": "Le gestionnaire a rencontré une erreur inattendue alors qu’une installation ou une mise à jour de Morva en est à une étape critique. Ne forcez pas la fermeture ; cliquez sur Recharger pour vous reconnecter et attendez la fin de l’opération.",
  "crash.bodyPaused": "Le gestionnaire a rencontré une erreur inattendue. Un téléchargement est en pause en arrière-plan — cliquez sur Recharger pour vous reconnecter, puis reprenez-le ou annulez-le.",
  "crash.reload": "Recharger",
  "crash.copy": "Copier les diagnostics",
  "crash.copied": "Diagnostics copiés",
  "crash.details": "Afficher les détails",
  "crash.hideDetails": "Masquer les détails",
  "crash.quit": "Quitter",

  "prov.managed": "Géré",
  "prov.external": "Non géré",

  "confirm.title": "Passer à la version {version} ?",
  "confirm.body": "Morva va se fermer puis se rouvrir automatiquement, ce qui prend environ une minute. Si Morva vous demande de confirmer la fermeture, cliquez sur Quitter.",
  "confirm.cancel": "Annuler",
  "confirm.ok": "Mettre à jour",

  "close.confirm.title": "Fermer le gestionnaire ?",
  "close.confirm.body": "Morva continue de fonctionner : seule la fenêtre du gestionnaire se ferme.",
  "close.confirm.ok": "Fermer",
  "close.blocked.title": "Impossible de quitter pour l’instant",
  "close.blocked.body": "Une étape critique de l’installation est en cours. Veuillez attendre qu’elle se termine.",
  "close.blocked.reason.committing": "Un remplacement de fichiers critique est en cours. Forcer la fermeture pourrait laisser l’installation incomplète.",
  "close.blocked.reason.finishing": "Finalisation de l’installation — veuillez patienter avant de fermer.",
  "close.blocked.reason.otherProcess": "Une autre instance du gestionnaire est occupée. Veuillez patienter avant de fermer.",
  "close.blocked.ok": "Compris",

  "progress.cancelled": "Téléchargement annulé.",

  "settings.title": "Paramètres",
  "settings.more.about": "À propos",

  "uninstall.heading": "Désinstaller Morva",

  "source.auto": "Automatique",
  "source.mirror": "Miroir",
  "source.official": "Officielle",
  "source.custom": "Personnalisée",
};

export default texts;
