// The interface texts in es. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "Gestor de Morva App",

  "nav.back": "Atrás",
  "nav.settings": "Ajustes",
  "nav.config": "Configuración de Morva",
  "nav.minimize": "Minimizar",
  "nav.close": "Cerrar",
  "nav.expand": "Ampliar el área de trabajo",
  "nav.collapse": "Contraer el área de trabajo",
  "nav.maximize": "Maximizar",

  "rail.home": "Inicio",
  "rail.nav": "Navegación",

  "themes.title": "Temas",
  "themes.select.count": "Seleccionados: {n}",
  "themes.detail.close": "Cerrar",

  "home.error.title": "Error en la comprobación",
  "home.error.sub": "Vuelve a intentarlo más tarde o cambia el origen de las actualizaciones en Ajustes.",
  "home.error.network.title": "No se puede conectar con el servidor de actualizaciones",
  "home.error.network.sub": "Comprueba tu conexión y vuelve a intentarlo.",
  "home.error.details": "Ver detalles",
  "home.error.hideDetails": "Ocultar detalles",
  "home.stale.rechecked": "El estado de la instalación ha cambiado y se ha vuelto a comprobar; confírmalo de nuevo.",

  "error.install": "La instalación no ha terminado. Se ha conservado tu Morva actual; despliega los detalles y vuelve a intentarlo.",
  "error.busy": "Ya hay otra operación en curso. Vuelve a intentarlo en un momento.",
  "error.network": "No se puede conectar con el servidor de actualizaciones. Comprueba tu conexión y vuelve a intentarlo.",
  "error.timeout": "Se ha agotado el tiempo de espera de la operación. Vuelve a intentarlo y despliega los detalles para ver la causa concreta.",
  "error.disk_space": "No hay suficiente espacio en disco. Libera espacio y vuelve a intentarlo.",
  "error.disk_write": "No se ha podido escribir en el disco. Comprueba los permisos y el espacio libre y vuelve a intentarlo.",
  "error.permission": "Permiso denegado. Despliega los detalles y concede el acceso solicitado o elige una ubicación en la que se pueda escribir.",
  "error.signature": "Ha fallado la comprobación de la firma de la actualización. Se ha conservado tu Morva actual; vuelve a intentarlo más tarde o cambia el origen de las actualizaciones.",
  "error.artifact": "El paquete de actualización no es válido o está obsoleto. Vuelve a intentarlo más tarde o cambia el origen de las actualizaciones en Ajustes.",
  "error.incompatible": "Este método de instalación no es compatible con este sistema. Prueba otra opción de instalación.",
  "error.unsupported": "Esta plataforma aún no admite esta acción.",
  "error.generic": "Algo no ha terminado. Vuelve a intentarlo; si sigue fallando, copia el diagnóstico y envíanos tus comentarios.",

  "crash.title": "Algo ha salido mal",
  "crash.body": "El gestor ha sufrido un error inesperado. Esta pantalla no ha modificado tu instalación de Morva.",
  "crash.bodyActive": "El gestor ha sufrido un error inesperado. Una instalación o actualización de Morva sigue en curso en segundo plano: usa Recargar para volver a conectarte o espera a que termine.",
  "crash.bodyCritical": "El gestor ha sufrido un error inesperado mientras una instalación o actualización de Morva está en un paso crítico. No fuerces el cierre; usa Recargar para volver a conectarte y espera a que termine.",
  "crash.bodyPaused": "El gestor ha sufrido un error inesperado. Hay una descarga en pausa en segundo plano: usa Recargar para volver a conectarte y reanudarla o cancelarla.",
  "crash.reload": "Recargar",
  "crash.copy": "Copiar diagnóstico",
  "crash.copied": "Diagnóstico copiado",
  "crash.details": "Ver detalles",
  "crash.hideDetails": "Ocultar detalles",
  "crash.quit": "Salir",

  "prov.managed": "Gestionado",
  "prov.external": "No gestionado",

  "confirm.title": "¿Actualizar a {version}?",
  "confirm.body": "Morva se cerrará y volverá a abrirse automáticamente; tardará alrededor de un minuto. Si Morva te pide que confirmes la salida, haz clic allí en Salir.",
  "confirm.cancel": "Cancelar",
  "confirm.ok": "Actualizar",

  "close.confirm.title": "¿Cerrar el gestor?",
  "close.confirm.body": "Morva sigue en ejecución; solo se cierra la ventana del gestor.",
  "close.confirm.ok": "Cerrar",
  "close.blocked.title": "Todavía no se puede salir",
  "close.blocked.body": "Hay un paso crítico de la instalación en curso. Espera a que termine.",
  "close.blocked.reason.committing": "Se están reemplazando archivos críticos. Forzar la salida podría dejar la instalación incompleta.",
  "close.blocked.reason.finishing": "Terminando la instalación; espera antes de cerrar.",
  "close.blocked.reason.otherProcess": "Otra instancia del gestor está ocupada. Espera antes de cerrar.",
  "close.blocked.ok": "Entendido",

  "progress.cancelled": "Descarga cancelada.",

  "settings.title": "Ajustes",
  "settings.more.about": "Acerca de",

  "uninstall.heading": "Desinstalar Morva",

  "source.auto": "Automático",
  "source.mirror": "Réplica",
  "source.official": "Oficial",
  "source.custom": "Personalizado",
};

export default texts;
