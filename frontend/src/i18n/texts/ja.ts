// The interface texts in ja. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "Morva App マネージャー",

  "nav.back": "戻る",
  "nav.settings": "設定",
  "nav.config": "Morva の構成",
  "nav.minimize": "最小化",
  "nav.close": "閉じる",
  "nav.expand": "ワークスペースを広げる",
  "nav.collapse": "ワークスペースを折りたたむ",
  "nav.maximize": "最大化",

  "rail.home": "ホーム",
  "rail.nav": "ナビゲーション",

  "themes.title": "スキン",
  "themes.select.count": "{n} 件を選択中",
  "themes.detail.close": "閉じる",

  "home.error.title": "確認に失敗しました",
  "home.error.sub": "時間をおいて再試行するか、設定で更新元を切り替えてください。",
  "home.error.network.title": "更新サーバーに接続できません",
  "home.error.network.sub": "ネットワーク接続を確認して、もう一度お試しください。",
  "home.error.details": "詳細を表示",
  "home.error.hideDetails": "詳細を隠す",
  "home.stale.rechecked": "インストールの状態が変わったため、再確認しました。もう一度確認してください。",

  "error.install": "インストールが完了しませんでした。現在の Morva はそのまま残っています。詳細を開いてから、もう一度お試しください。",
  "error.busy": "別の操作が実行中です。しばらくしてから、もう一度お試しください。",
  "error.network": "更新サーバーに接続できません。ネットワーク接続を確認して、もう一度お試しください。",
  "error.timeout": "操作がタイムアウトしました。もう一度お試しください。具体的な原因は詳細で確認できます。",
  "error.disk_space": "ディスクの空き容量が足りません。空き容量を確保してから、もう一度お試しください。",
  "error.disk_write": "ディスクに書き込めませんでした。アクセス権限と空き容量を確認してから、もう一度お試しください。",
  "error.permission": "アクセスが拒否されました。詳細を開き、求められたアクセスを許可するか、書き込み可能な場所を選んでください。",
  "error.signature": "更新の署名を検証できませんでした。現在の Morva はそのまま残っています。時間をおいて再試行するか、更新元を切り替えてください。",
  "error.artifact": "更新パッケージが無効か、古くなっています。時間をおいて再試行するか、設定で更新元を切り替えてください。",
  "error.incompatible": "このインストール方法は、このシステムではサポートされていません。別のインストール方法をお試しください。",
  "error.unsupported": "この操作は、このプラットフォームではまだサポートされていません。",
  "error.generic": "処理を完了できませんでした。もう一度お試しください。繰り返し失敗する場合は、診断情報をコピーしてフィードバックをお送りください。",

  "crash.title": "問題が発生しました",
  "crash.body": "マネージャーで予期しないエラーが発生しました。この画面によって Morva のインストールが変更されることはありません。",
  "crash.bodyActive": "マネージャーで予期しないエラーが発生しました。Morva のインストール／更新はバックグラウンドで続いています。「再読み込み」で再接続するか、完了するまでお待ちください。",
  "crash.bodyCritical": "Morva のインストール／更新が重要な段階にあるときに、マネージャーで予期しないエラーが発生しました。強制終了はしないでください。「再読み込み」で再接続し、完了するまでお待ちください。",
  "crash.bodyPaused": "マネージャーで予期しないエラーが発生しました。一時停止中のダウンロードがバックグラウンドに残っています。「再読み込み」で再接続してから、再開またはキャンセルしてください。",
  "crash.reload": "再読み込み",
  "crash.copy": "診断情報をコピー",
  "crash.copied": "診断情報をコピーしました",
  "crash.details": "詳細を表示",
  "crash.hideDetails": "詳細を隠す",
  "crash.quit": "終了",

  "prov.managed": "管理対象",
  "prov.external": "管理対象外",

  "confirm.title": "{version} に更新しますか？",
  "confirm.body": "Morva はいったん終了し、自動的に再起動します（1 分ほどかかります）。Morva から終了の確認を求められたら、そこで「終了」をクリックしてください。",
  "confirm.cancel": "キャンセル",
  "confirm.ok": "更新する",

  "close.confirm.title": "マネージャーを閉じますか？",
  "close.confirm.body": "Morva は起動したままです。閉じるのはマネージャーのウィンドウだけです。",
  "close.confirm.ok": "閉じる",
  "close.blocked.title": "まだ終了できません",
  "close.blocked.body": "インストールの重要な手順を実行中です。完了するまでお待ちください。",
  "close.blocked.reason.committing": "重要なファイルを置き換えています。強制終了すると、インストールが不完全な状態になるおそれがあります。",
  "close.blocked.reason.finishing": "インストールの仕上げ中です。閉じる前にしばらくお待ちください。",
  "close.blocked.reason.otherProcess": "別のマネージャーが処理を実行中です。閉じる前にしばらくお待ちください。",
  "close.blocked.ok": "了解",

  "progress.cancelled": "ダウンロードをキャンセルしました。",

  "settings.title": "設定",
  "settings.more.about": "このアプリについて",

  "uninstall.heading": "Morva をアンインストール",

  "source.auto": "自動",
  "source.mirror": "ミラー",
  "source.official": "公式",
  "source.custom": "カスタム",
};

export default texts;
