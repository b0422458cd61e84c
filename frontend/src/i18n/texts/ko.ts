// The interface texts in ko. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "Morva App 관리자",

  "nav.back": "뒤로",
  "nav.settings": "설정",
  "nav.config": "Morva 구성",
  "nav.minimize": "최소화",
  "nav.close": "닫기",
  "nav.expand": "작업 공간 펼치기",
  "nav.collapse": "작업 공간 접기",
  "nav.maximize": "최대화",

  "rail.home": "홈",
  "rail.nav": "탐색",

  "themes.title": "스킨",
  "themes.select.count": "{n}개 선택됨",
  "themes.detail.close": "닫기",

  "home.error.title": "확인 실패",
  "home.error.sub": "나중에 다시 시도하거나 설정에서 업데이트 소스를 바꾸세요.",
  "home.error.network.title": "업데이트 서버에 연결할 수 없음",
  "home.error.network.sub": "네트워크 연결을 확인한 뒤 다시 시도하세요.",
  "home.error.details": "세부 정보 보기",
  "home.error.hideDetails": "세부 정보 숨기기",
  "home.stale.rechecked": "설치 상태가 바뀌어 다시 확인했습니다. 한 번 더 확인해 주세요.",

  "error.install": "설치를 마치지 못했습니다. 현재 Morva는 그대로 유지됩니다. 세부 정보를 펼쳐 확인한 뒤 다시 시도하세요.",
  "error.busy": "다른 작업이 이미 진행 중입니다. 잠시 후 다시 시도하세요.",
  "error.network": "업데이트 서버에 연결할 수 없습니다. 네트워크 연결을 확인한 뒤 다시 시도하세요.",
  "error.timeout": "작업 시간이 초과되었습니다. 다시 시도하고, 구체적인 원인은 세부 정보를 펼쳐 확인하세요.",
  "error.disk_space": "디스크 공간이 부족합니다. 공간을 확보한 뒤 다시 시도하세요.",
  "error.disk_write": "디스크에 쓸 수 없습니다. 권한과 남은 공간을 확인한 뒤 다시 시도하세요.",
  "error.permission": "권한이 거부되었습니다. 세부 정보를 펼친 뒤 요청된 접근 권한을 허용하거나 쓰기 가능한 위치를 선택하세요.",
  "error.signature": "업데이트 서명을 확인하지 못했습니다. 현재 Morva는 그대로 유지됩니다. 나중에 다시 시도하거나 업데이트 소스를 바꾸세요.",
  "error.artifact": "업데이트 패키지가 올바르지 않거나 오래되었습니다. 나중에 다시 시도하거나 설정에서 업데이트 소스를 바꾸세요.",
  "error.incompatible": "이 시스템에서는 이 설치 방식을 지원하지 않습니다. 다른 설치 옵션을 사용해 보세요.",
  "error.unsupported": "이 플랫폼에서는 아직 이 작업을 지원하지 않습니다.",
  "error.generic": "작업을 끝내지 못했습니다. 다시 시도하고, 계속 실패하면 진단 정보를 복사해 피드백을 보내 주세요.",

  "crash.title": "문제가 발생했습니다",
  "crash.body": "관리자에서 예기치 않은 오류가 발생했습니다. 이 화면은 설치된 Morva를 변경하지 않았습니다.",
  "crash.bodyActive": "관리자에서 예기치 않은 오류가 발생했습니다. Morva 설치/업데이트가 백그라운드에서 아직 진행 중입니다 — ‘다시 불러오기’로 다시 연결하거나 끝날 때까지 기다리세요.",
  "crash.bodyCritical": "Morva 설치/업데이트가 중요한 단계에 있는 동안 관리자에서 예기치 않은 오류가 발생했습니다. 강제로 종료하지 마세요. ‘다시 불러오기’로 다시 연결한 뒤 끝날 때까지 기다리세요.",
  "crash.bodyPaused": "관리자에서 예기치 않은 오류가 발생했습니다. 일시 중지된 다운로드가 백그라운드에 남아 있습니다 — ‘다시 불러오기’로 다시 연결한 뒤 이어 받거나 취소하세요.",
  "crash.reload": "다시 불러오기",
  "crash.copy": "진단 정보 복사",
  "crash.copied": "진단 정보를 복사했습니다",
  "crash.details": "세부 정보 보기",
  "crash.hideDetails": "세부 정보 숨기기",
  "crash.quit": "종료",

  "prov.managed": "관리됨",
  "prov.external": "관리되지 않음",

  "confirm.title": "{version}(으)로 업데이트할까요?",
  "confirm.body": "Morva가 자동으로 닫혔다가 다시 열립니다. 1분 정도 걸립니다. Morva에서 종료를 확인하라고 하면 그 창에서 ‘종료’를 클릭하세요.",
  "confirm.cancel": "취소",
  "confirm.ok": "업데이트",

  "close.confirm.title": "관리자를 닫을까요?",
  "close.confirm.body": "Morva는 계속 실행되며, 관리자 창만 닫힙니다.",
  "close.confirm.ok": "닫기",
  "close.blocked.title": "아직 종료할 수 없습니다",
  "close.blocked.body": "중요한 설치 단계가 진행 중입니다. 끝날 때까지 기다려 주세요.",
  "close.blocked.reason.committing": "중요한 파일을 교체하는 중입니다. 강제로 종료하면 설치가 불완전하게 남을 수 있습니다.",
  "close.blocked.reason.finishing": "설치를 마무리하는 중입니다. 닫기 전에 잠시 기다려 주세요.",
  "close.blocked.reason.otherProcess": "다른 관리자 인스턴스가 작업 중입니다. 닫기 전에 잠시 기다려 주세요.",
  "close.blocked.ok": "확인",

  "progress.cancelled": "다운로드를 취소했습니다.",

  "settings.title": "설정",
  "settings.more.about": "정보",

  "uninstall.heading": "Morva 제거",

  "source.auto": "자동",
  "source.mirror": "미러",
  "source.official": "공식",
  "source.custom": "사용자 지정",
};

export default texts;
