// The interface texts in pt-BR. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "Gerenciador do Morva App",

  "nav.back": "Voltar",
  "nav.settings": "Configurações",
  "nav.config": "Configuração do Morva",
  "nav.minimize": "Minimizar",
  "nav.close": "Fechar",
  "nav.expand": "Expandir área de trabalho",
  "nav.collapse": "Recolher área de trabalho",
  "nav.maximize": "Maximizar",

  "rail.home": "Início",
  "rail.nav": "Navegação",

  "themes.title": "Temas",
  "themes.select.count": "Selecionados: {n}",
  "themes.detail.close": "Fechar",

  "home.error.title": "Falha na verificação",
  "home.error.sub": "Tente novamente mais tarde ou troque a fonte de atualização nas Configurações.",
  "home.error.network.title": "Não foi possível acessar o servidor de atualizações",
  "home.error.network.sub": "Verifique sua conexão e tente novamente.",
  "home.error.details": "Mostrar detalhes",
  "home.error.hideDetails": "Ocultar detalhes",
  "home.stale.rechecked": "O estado da instalação mudou — verificamos novamente; confirme outra vez.",

  "error.install": "A instalação não foi concluída. Seu Morva atual foi mantido; abra os detalhes e tente novamente.",
  "error.busy": "Outra operação já está em andamento. Tente novamente em instantes.",
  "error.network": "Não foi possível acessar o servidor de atualizações. Verifique sua conexão e tente novamente.",
  "error.timeout": "A operação excedeu o tempo limite. Tente novamente e abra os detalhes para ver a causa específica.",
  "error.disk_space": "Não há espaço suficiente em disco. Libere espaço e tente novamente.",
  "error.disk_write": "Não foi possível gravar no disco. Verifique as permissões e o espaço livre e tente novamente.",
  "error.permission": "Permissão negada. Abra os detalhes e conceda o acesso solicitado ou escolha um local com permissão de gravação.",
  "error.signature": "A verificação da assinatura da atualização falhou. Seu Morva atual foi mantido; tente novamente mais tarde ou troque a fonte de atualização.",
  "error.artifact": "O pacote de atualização é inválido ou está desatualizado. Tente novamente mais tarde ou troque a fonte de atualização nas Configurações.",
  "error.incompatible": "Este método de instalação não é compatível com este sistema. Tente outra opção de instalação.",
  "error.unsupported": "Esta plataforma ainda não oferece suporte a esta ação.",
  "error.generic": "Algo não foi concluído. Tente novamente; se continuar falhando, copie o diagnóstico e envie seu feedback.",

  "crash.title": "Algo deu errado",
  "crash.body": "O gerenciador encontrou um erro inesperado. Esta tela não alterou sua instalação do Morva.",
  "crash.bodyActive": "O gerenciador encontrou um erro inesperado. Uma instalação/atualização do Morva ainda está em andamento em segundo plano — use Recarregar para reconectar ou aguarde a conclusão.",
  "crash.bodyCritical": "O gerenciador encontrou um erro inesperado enquanto uma instalação/atualização do Morva está em uma etapa crítica. Não force o encerramento; use Recarregar para reconectar e aguarde a conclusão.",
  "crash.bodyPaused": "O gerenciador encontrou um erro inesperado. Há um download pausado em segundo plano — use Recarregar para reconectar e retomar ou cancelar.",
  "crash.reload": "Recarregar",
  "crash.copy": "Copiar diagnóstico",
  "crash.copied": "Diagnóstico copiado",
  "crash.details": "Mostrar detalhes",
  "crash.hideDetails": "Ocultar detalhes",
  "crash.quit": "Sair",

  "prov.managed": "Gerenciado",
  "prov.external": "Não gerenciado",

  "confirm.title": "Atualizar para {version}?",
  "confirm.body": "O Morva será fechado e reaberto automaticamente — leva cerca de um minuto. Se o Morva pedir para confirmar a saída, clique em Sair.",
  "confirm.cancel": "Cancelar",
  "confirm.ok": "Atualizar",

  "close.confirm.title": "Fechar o gerenciador?",
  "close.confirm.body": "O Morva continua em execução — só a janela do gerenciador será fechada.",
  "close.confirm.ok": "Fechar",
  "close.blocked.title": "Ainda não é possível sair",
  "close.blocked.body": "Uma etapa crítica da instalação está em andamento. Aguarde a conclusão.",
  "close.blocked.reason.committing": "Uma substituição crítica de arquivos está em andamento. Forçar a saída pode deixar a instalação incompleta.",
  "close.blocked.reason.finishing": "Finalizando a instalação — aguarde antes de fechar.",
  "close.blocked.reason.otherProcess": "Outra instância do gerenciador está ocupada. Aguarde antes de fechar.",
  "close.blocked.ok": "Entendi",

  "progress.cancelled": "Download cancelado.",

  "settings.title": "Configurações",
  "settings.more.about": "Sobre",

  "uninstall.heading": "Desinstalar o Morva",

  "source.auto": "Automática",
  "source.mirror": "Espelho",
  "source.official": "Oficial",
  "source.custom": "Personalizada",
};

export default texts;
