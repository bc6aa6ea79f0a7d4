// Korean interface texts.
#include "internal/uitext/ui_text.h"

namespace hv::uitext {

constinit const UiText ko = {
    .LoginWindowTitle = "Harvelin",
    .LoginHeading = "Harvelin에 로그인",
    .LoginSubtitle = "로그인하면 이 기기에 Harvelin 호스트로 접속할 수 있습니다.",
    .AccountLabel = "계정:",
    .PasswordLabel = "비밀번호:",
    .AccountPlaceholder = "계정 (이메일)",
    .PasswordPlaceholder = "비밀번호",
    .SignInButton = "로그인",
    .RegisterButton = "가입",
    .CancelButton = "취소",
    .NoAccountLinkHTML = "계정이 없으신가요? <a id=\"reg\">가입</a>",
    .EnterCredentials = "계정과 비밀번호를 입력하세요",
    .SigningIn = "로그인 중…",
    .SignInFailedPrefix = "로그인 실패: ",
    .SignInCancelled = "로그인이 취소되었습니다",
    .OpenLoginWindowFailedPrefix = "로그인 창을 열지 못했습니다: ",
    .CodeLabel = "코드:",
    .CodePlaceholder = "6자리 코드",
    .SendCodeButton = "코드 보내기",
    .CodeSentMsg = "코드를 보냈습니다. 이메일을 확인하세요",
    .EnterEmail = "이메일을 입력하세요",
    .EnterCode = "코드를 입력하세요",
    .ChangeEmailLink = "이메일 변경",
    .ResendLink = "다시 보내기",
    .ErrBadCredentials = "이메일 또는 비밀번호가 올바르지 않습니다",
    .ErrEmailTaken = "이미 가입된 이메일입니다. 로그인하세요",
    .ErrInvalidEmail = "이메일이 올바르지 않거나 비밀번호가 6자보다 짧습니다",
    .ErrNoServer = "서버에 연결할 수 없습니다. 네트워크를 확인하세요",
    .StatusNotSignedIn = "로그인 안 됨",
    .StatusSigningIn = "로그인 중…",
    .StatusOnline = "온라인",
    .StatusAuthExpired = "로그인 만료 — 다시 로그인하세요",
    .StatusOfflinePrefix = "오프라인: ",
    .TrayServicePrefix = "서비스: ",
    .TraySignIn = "로그인",
    .TraySignInTip = "계정에 로그인",
    .TraySignOut = "로그아웃",
    .TraySignOutTip = "연결을 끊고 이 기기의 로그인 정보를 지웁니다",
    .TrayRefresh = "새로 고침",
    .TrayExit = "종료",
    .TrayAbout = "정보",
    .TrayUpdateNew = "(새 버전)",
    .TrayOpenClient = "클라이언트 열기",
    .TraySettings = "설정…",
    .TraySettingsTip = "이 호스트의 이름 변경",
    .TrayOptions = "옵션…",
    .TrayOptionsTip = "호스트 옵션: 이름, 에이전트 알림, 부팅 시 시작",
    .TrayPermissions = "권한…",
    .PermsTitle = "Harvelin 파일 접근",
    .PermsIntroMsg =
        "Harvelin을 사용하면 다른 기기에서 이 Mac의 파일을 탐색하고 다운로드할 수 있습니다. 이를 "
        "위해 macOS에서 보호된 위치(데스크탑, 문서, 다운로드, 네트워크 볼륨)에 대한 승인이 "
        "필요합니다.\n"
        "\n"
        "• 파일 접근 허용: Harvelin이 각 위치에 한 번씩 접근하여 지금 시스템 권한 요청이 나타나게 "
        "합니다 — 각각 '허용'을 클릭하세요. 한 번만 하면 되며 업데이트 후에도 유지됩니다.\n"
        "• 확인 없는 접근: 이 Mac이 자주 무인으로 실행된다면('허용'을 클릭할 사람이 없다면) 대신 "
        "시스템 설정에서 Harvelin 스위치 하나를 켜세요. Harvelin은 로그인된 본인의 기기에서 파일을 "
        "탐색할 때만 파일을 읽으며, 언제든지 끌 수 있습니다.",
    .PermsGrantButton = "파일 접근 허용",
    .PermsFDAButton = "확인 없는 접근…",
    .PermsFDAStatus = "Harvelin 확인 없는 접근:",
    .PermsFDAOn = "켬",
    .PermsFDAOff = "끔",
    .PermsPrimeDone =
        "완료되었습니다. macOS에서 Harvelin의 위치 접근 허용 여부를 물으면 '허용'을 선택하세요. "
        "언제든지 Harvelin 메뉴(권한…)에서 다시 실행할 수 있습니다.",
    .PermsFDAGuide =
        "방금 열린 시스템 설정 페이지(개인정보 보호 및 보안 → '전체 디스크 접근 권한' — macOS에서 "
        "이 스위치를 부르는 이름입니다)에서 'Harvelin' 항목(Harvelin 아이콘이 있는 항목)을 켜세요. "
        "목록에 없으면 +를 클릭하여 Harvelin을 추가하세요. 목록의 다른 앱은 관련이 없으니 그대로 "
        "두세요.\n"
        "\n"
        "이 설정은 로그인된 본인의 기기에서 이 Mac을 탐색할 때만 Harvelin이 파일을 읽을 수 있게 "
        "합니다. 여기에서 언제든지 끌 수 있습니다.",
    .SignedInFallback = "로그인됨",
    .TrayOpenClientTip = "Harvelin 데스크톱 클라이언트 열기",
    .TraySessionsMenu = "세션 …",
    .TraySessionsMenuCount = "세션 (%d) …",
    .TraySessionsTip = "실행 중인 세션 보기 및 관리",
    .TrayAboutTip = "Harvelin 정보",
    .TrayExitTip = "서버 종료",
    .ExitQuestion = "Harvelin를 종료하고 호스트를 끄시겠습니까?",
    .ExitTerminateOne = "이 호스트에서 실행 중인 1개의 세션이 종료됩니다.",
    .ExitTerminateMany = "이 호스트에서 실행 중인 %d개의 세션이 모두 종료됩니다.",
    .SessionsTitle = "세션",
    .SessionsEmpty = "이 호스트에 실행 중인 세션이 없습니다.",
    .SessionsLiveHeading = "실행 중인 세션",
    .SessionsRunningHint =
        "이 호스트에서 세션 %d개가 실행 중입니다. 세션을 선택하고 '종료'를 누르면 종료됩니다.",
    .SessionsSelectPrompt = "관리할 세션을 선택하세요:",
    .SessionsListPrompt = "이 호스트에서 실행 중인 세션 — 관리할 세션을 선택하세요:",
    .ColName = "이름",
    .ColShell = "셸",
    .ColStatus = "상태",
    .StatusIdle = "유휴",
    .StatusAttached = "● 연결됨",
    .SessionLineFmt = "%s  (%s · %s · 온라인 %s)",
    .SessionIdlePrefix = "유휴 ",
    .TerminateButton = "종료",
    .TerminateButtonMenu = "종료…",
    .CloseButton = "닫기",
    .TerminateSessionTitle = "세션 종료",
    .TerminateConfirmDetailed =
        "이 세션을 종료하시겠습니까?\n"
        "\n"
        "%s · %s · %s · 온라인 %s\n"
        "\n"
        "셸과 그 안에서 실행 중인 모든 프로그램이 종료됩니다.",
    .TerminateConfirmShort =
        "이 세션을 종료하시겠습니까? 셸과 그 안에서 실행 중인 모든 프로그램이 종료됩니다.",
    .SettingsTitle = "Harvelin 설정",
    .SettingsHostNameLabel = "호스트 이름:",
    .SettingsHostNameHint = "최대 16자",
    .SettingsSaveButton = "저장",
    .OptionsAgentNotify = "에이전트 알림",
    .OptionsAgentNotifyHint =
        "코딩 에이전트(Claude, Codex, Gemini,\n"
        "Copilot)가 턴을 마치거나 입력이 필요할 때 알립니다.",
    .OptionsStartOnBoot = "부팅 시 시작",
    .OptionsStartOnBootHint =
        "이 컴퓨터에 로그인하면\n"
        "Harvelin 호스트를 자동으로 실행합니다.",
    .OptionsManagedNote = "시스템에서 관리됨",
    .OptionsLanguage = "언어",
    .LangSystem = "시스템 기본값",
    .LangEnglish = "English",
    .LangChinese = "简体中文",
    .LangTradChinese = "繁體中文",
    .LangGerman = "Deutsch",
    .LangFrench = "Français",
    .LangSpanish = "Español",
    .LangJapanese = "日本語",
    .LangKorean = "한국어",
};

}  // namespace hv::uitext
