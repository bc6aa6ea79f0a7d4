// Traditional Chinese interface texts.
#include "internal/uitext/ui_text.h"

namespace hv::uitext {

constinit const UiText zhHant = {
    .LoginWindowTitle = "Harvelin",
    .LoginHeading = "登入 Harvelin",
    .LoginSubtitle = "登入後，即可將此裝置作為 Harvelin 主機存取。",
    .AccountLabel = "帳號：",
    .PasswordLabel = "密碼：",
    .AccountPlaceholder = "帳號（電子郵件）",
    .PasswordPlaceholder = "密碼",
    .SignInButton = "登入",
    .RegisterButton = "註冊",
    .CancelButton = "取消",
    .NoAccountLinkHTML = "沒有帳號？<a id=\"reg\">註冊</a>",
    .EnterCredentials = "請輸入帳號和密碼",
    .SigningIn = "正在登入…",
    .SignInFailedPrefix = "登入失敗：",
    .SignInCancelled = "已取消登入",
    .OpenLoginWindowFailedPrefix = "無法開啟登入視窗：",
    .CodeLabel = "驗證碼：",
    .CodePlaceholder = "6 位數驗證碼",
    .SendCodeButton = "傳送驗證碼",
    .CodeSentMsg = "驗證碼已傳送，請查看電子郵件",
    .EnterEmail = "請輸入電子郵件",
    .EnterCode = "請輸入驗證碼",
    .ChangeEmailLink = "變更電子郵件",
    .ResendLink = "重新傳送",
    .ErrBadCredentials = "電子郵件或密碼錯誤",
    .ErrEmailTaken = "此電子郵件已註冊，請直接登入",
    .ErrInvalidEmail = "電子郵件無效，或密碼少於 6 個字元",
    .ErrNoServer = "無法連線到伺服器，請檢查網路",
    .StatusNotSignedIn = "未登入",
    .StatusSigningIn = "正在登入…",
    .StatusOnline = "在線",
    .StatusAuthExpired = "登入已過期，請重新登入",
    .StatusOfflinePrefix = "離線：",
    .TrayServicePrefix = "服務：",
    .TraySignIn = "登入",
    .TraySignInTip = "登入你的帳號",
    .TraySignOut = "登出",
    .TraySignOutTip = "中斷連線並清除此裝置的登入資訊",
    .TrayRefresh = "重新整理",
    .TrayExit = "結束",
    .TrayAbout = "關於",
    .TrayUpdateNew = "（新）",
    .TrayOpenClient = "開啟用戶端",
    .TraySettings = "設定…",
    .TraySettingsTip = "變更此主機的名稱",
    .TrayOptions = "選項…",
    .TrayOptionsTip = "主機選項：名稱、代理程式通知、開機啟動",
    .TrayPermissions = "權限…",
    .PermsTitle = "Harvelin 檔案存取",
    .PermsIntroMsg =
        "Harvelin 讓你的其他裝置可以瀏覽和下載這台 Mac 上的檔案。在此之前，macOS "
        "需要你核准存取受保護的位置（桌面、文件、下載項目、網路卷宗）。\n"
        "\n"
        "• 授予檔案存取權：Harvelin 會逐一存取每個位置一次，讓系統權限提示現在出現 — "
        "請在每個提示中按一下「允許」。只需一次，更新後仍然有效。\n"
        "• 免提示存取：如果這台 Mac 經常無人看管（沒有人按「允許」），請改為在「系統設定」中為 "
        "Harvelin 開啟一個開關。Harvelin "
        "只會在你從自己已登入的裝置瀏覽檔案時讀取檔案，你可以隨時關閉。",
    .PermsGrantButton = "授予檔案存取權",
    .PermsFDAButton = "免提示存取…",
    .PermsFDAStatus = "Harvelin 免提示存取：",
    .PermsFDAOn = "開",
    .PermsFDAOff = "關",
    .PermsPrimeDone =
        "完成。如果 macOS 詢問是否允許 Harvelin 存取某個位置，請選擇「允許」。可隨時從 Harvelin "
        "選單再次執行（權限…）。",
    .PermsFDAGuide =
        "在剛剛開啟的「系統設定」頁面中（隱私權與安全性 → 「全磁碟取用權限」— 這只是 macOS "
        "對該開關的稱呼）：開啟名為「Harvelin」的項目（帶有 Harvelin "
        "圖示的那一項）。如果列表中沒有，請按一下 + 並加入 Harvelin。列表中的其他 App "
        "與此無關，請保持原樣。\n"
        "\n"
        "這只允許 Harvelin 在你從自己已登入的裝置瀏覽這台 Mac 時讀取檔案。你可以隨時在這裡關閉。",
    .SignedInFallback = "已登入",
    .TrayOpenClientTip = "開啟 Harvelin 桌面用戶端",
    .TraySessionsMenu = "工作階段 …",
    .TraySessionsMenuCount = "工作階段（%d）…",
    .TraySessionsTip = "檢視和管理作用中的工作階段",
    .TrayAboutTip = "關於 Harvelin",
    .TrayExitTip = "關閉伺服器",
    .ExitQuestion = "結束 Harvelin 並關閉主機？",
    .ExitTerminateOne = "這將終止此主機上正在執行的 1 個工作階段。",
    .ExitTerminateMany = "這將終止此主機上正在執行的全部 %d 個工作階段。",
    .SessionsTitle = "工作階段",
    .SessionsEmpty = "此主機上沒有作用中的工作階段。",
    .SessionsLiveHeading = "作用中的工作階段",
    .SessionsRunningHint =
        "此主機上有 %d 個工作階段正在執行。選擇一個工作階段並按一下「終止」即可結束它。",
    .SessionsSelectPrompt = "選擇要管理的工作階段：",
    .SessionsListPrompt = "此主機上作用中的工作階段 — 選擇一個進行管理：",
    .ColName = "名稱",
    .ColShell = "Shell",
    .ColStatus = "狀態",
    .StatusIdle = "閒置",
    .StatusAttached = "● 已連線",
    .SessionLineFmt = "%s  (%s · %s · 在線 %s)",
    .SessionIdlePrefix = "閒置 ",
    .TerminateButton = "終止",
    .TerminateButtonMenu = "終止…",
    .CloseButton = "關閉",
    .TerminateSessionTitle = "終止工作階段",
    .TerminateConfirmDetailed =
        "終止此工作階段？\n"
        "\n"
        "%s · %s · %s · 在線 %s\n"
        "\n"
        "這將結束 shell 及其中執行的所有程式。",
    .TerminateConfirmShort = "終止此工作階段？這將結束 shell 及其中執行的所有程式。",
    .SettingsTitle = "Harvelin 設定",
    .SettingsHostNameLabel = "主機名稱：",
    .SettingsHostNameHint = "最多 16 個字元",
    .SettingsSaveButton = "儲存",
    .OptionsAgentNotify = "代理程式通知",
    .OptionsAgentNotifyHint =
        "當程式設計代理程式（Claude、Codex、Gemini、\n"
        "Copilot）完成一輪或需要你輸入時通知我。",
    .OptionsStartOnBoot = "開機時啟動",
    .OptionsStartOnBootHint =
        "登入此電腦時\n"
        "自動啟動 Harvelin 主機。",
    .OptionsManagedNote = "由系統管理",
    .OptionsLanguage = "語言",
    .LangSystem = "跟隨系統",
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
