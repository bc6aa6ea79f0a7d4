// Japanese interface texts.
#include "internal/uitext/ui_text.h"

namespace hv::uitext {

constinit const UiText ja = {
    .LoginWindowTitle = "Harvelin",
    .LoginHeading = "Harvelin にサインイン",
    .LoginSubtitle =
        "サインインすると、このデバイスに Harvelin ホストとしてアクセスできるようになります。",
    .AccountLabel = "アカウント：",
    .PasswordLabel = "パスワード：",
    .AccountPlaceholder = "アカウント（メールアドレス）",
    .PasswordPlaceholder = "パスワード",
    .SignInButton = "サインイン",
    .RegisterButton = "登録",
    .CancelButton = "キャンセル",
    .NoAccountLinkHTML = "アカウントをお持ちでない場合は <a id=\"reg\">登録</a>",
    .EnterCredentials = "アカウントとパスワードを入力してください",
    .SigningIn = "サインインしています…",
    .SignInFailedPrefix = "サインインに失敗しました：",
    .SignInCancelled = "サインインがキャンセルされました",
    .OpenLoginWindowFailedPrefix = "サインイン画面を開けませんでした：",
    .CodeLabel = "コード：",
    .CodePlaceholder = "6 桁のコード",
    .SendCodeButton = "コードを送信",
    .CodeSentMsg = "コードを送信しました。メールを確認してください",
    .EnterEmail = "メールアドレスを入力してください",
    .EnterCode = "コードを入力してください",
    .ChangeEmailLink = "メールアドレスを変更",
    .ResendLink = "再送信",
    .ErrBadCredentials = "メールアドレスまたはパスワードが正しくありません",
    .ErrEmailTaken = "このメールアドレスは登録済みです。サインインしてください",
    .ErrInvalidEmail = "メールアドレスが無効か、パスワードが 6 文字未満です",
    .ErrNoServer = "サーバーに接続できません。ネットワークを確認してください",
    .StatusNotSignedIn = "未サインイン",
    .StatusSigningIn = "サインインしています…",
    .StatusOnline = "オンライン",
    .StatusAuthExpired = "サインインの有効期限切れ — 再度サインインしてください",
    .StatusOfflinePrefix = "オフライン：",
    .TrayServicePrefix = "サービス：",
    .TraySignIn = "サインイン",
    .TraySignInTip = "アカウントにサインイン",
    .TraySignOut = "サインアウト",
    .TraySignOutTip = "切断して、このデバイスのサインイン情報を消去",
    .TrayRefresh = "更新",
    .TrayExit = "終了",
    .TrayAbout = "情報",
    .TrayUpdateNew = "（新）",
    .TrayOpenClient = "クライアントを開く",
    .TraySettings = "設定…",
    .TraySettingsTip = "このホストの名前を変更",
    .TrayOptions = "オプション…",
    .TrayOptionsTip = "ホストのオプション：名前、エージェント通知、起動時に開始",
    .TrayPermissions = "アクセス権…",
    .PermsTitle = "Harvelin のファイルアクセス",
    .PermsIntroMsg =
        "Harvelin を使うと、ほかのデバイスからこの Mac "
        "のファイルを閲覧・ダウンロードできます。そのためには、保護された場所（デスクトップ、書類、"
        "ダウンロード、ネットワークボリューム）へのアクセスを macOS で許可する必要があります。\n"
        "\n"
        "• ファイルアクセスを許可：Harvelin "
        "が各場所に一度ずつアクセスし、システムの許可ダイアログを今表示します — "
        "それぞれ「許可」をクリックしてください。一度だけで、アップデート後も保持されます。\n"
        "• 確認なしのアクセス：この Mac "
        "を無人で使うことが多い場合（「許可」をクリックする人がいない場合）は、代わりにシステム設定"
        "で Harvelin のスイッチを 1 つオンにしてください。Harvelin "
        "がファイルを読み取るのは、サインイン済みのご自身のデバイスから閲覧したときだけです。いつで"
        "もオフにできます。",
    .PermsGrantButton = "ファイルアクセスを許可",
    .PermsFDAButton = "確認なしのアクセス…",
    .PermsFDAStatus = "Harvelin の確認なしのアクセス：",
    .PermsFDAOn = "オン",
    .PermsFDAOff = "オフ",
    .PermsPrimeDone =
        "完了しました。Harvelin に場所へのアクセスを許可するか macOS "
        "に確認された場合は、「許可」を選んでください。Harvelin "
        "のメニュー（アクセス権…）からいつでも再実行できます。",
    .PermsFDAGuide =
        "開いたシステム設定のページ（プライバシーとセキュリティ → 「フルディスクアクセス」— これは "
        "macOS でのこのスイッチの名前です）で、「Harvelin」という項目（Harvelin "
        "のアイコンが付いたもの）をオンにしてください。一覧にない場合は、+ をクリックして Harvelin "
        "を追加してください。一覧のほかのアプリは関係ありません。そのままにしておいてください。\n"
        "\n"
        "これにより Harvelin がファイルを読み取れるのは、サインイン済みのご自身のデバイスからこの "
        "Mac を閲覧したときだけです。ここでいつでもオフにできます。",
    .SignedInFallback = "サインイン済み",
    .TrayOpenClientTip = "Harvelin デスクトップクライアントを開く",
    .TraySessionsMenu = "セッション …",
    .TraySessionsMenuCount = "セッション（%d）…",
    .TraySessionsTip = "実行中のセッションを表示・管理",
    .TrayAboutTip = "Harvelin について",
    .TrayExitTip = "サーバーをシャットダウン",
    .ExitQuestion = "Harvelin を終了してホストをシャットダウンしますか？",
    .ExitTerminateOne = "これにより、このホストで実行中の 1 個のセッションが終了します。",
    .ExitTerminateMany = "これにより、このホストで実行中の %d 個のセッションがすべて終了します。",
    .SessionsTitle = "セッション",
    .SessionsEmpty = "このホストには実行中のセッションがありません。",
    .SessionsLiveHeading = "実行中のセッション",
    .SessionsRunningHint =
        "このホストで %d "
        "個のセッションが実行中です。セッションを選んで「終了」をクリックすると終了します。",
    .SessionsSelectPrompt = "管理するセッションを選択してください：",
    .SessionsListPrompt = "このホストで実行中のセッション — 管理するものを選択してください：",
    .ColName = "名前",
    .ColShell = "シェル",
    .ColStatus = "状態",
    .StatusIdle = "アイドル",
    .StatusAttached = "● 接続中",
    .SessionLineFmt = "%s  (%s · %s · オンライン %s)",
    .SessionIdlePrefix = "アイドル ",
    .TerminateButton = "終了",
    .TerminateButtonMenu = "終了…",
    .CloseButton = "閉じる",
    .TerminateSessionTitle = "セッションを終了",
    .TerminateConfirmDetailed =
        "このセッションを終了しますか？\n"
        "\n"
        "%s · %s · %s · オンライン %s\n"
        "\n"
        "シェルとその中で実行中のすべてのプログラムが終了します。",
    .TerminateConfirmShort =
        "このセッションを終了しますか？シェルとその中で実行中のすべてのプログラムが終了します。",
    .SettingsTitle = "Harvelin の設定",
    .SettingsHostNameLabel = "ホスト名：",
    .SettingsHostNameHint = "16 文字まで",
    .SettingsSaveButton = "保存",
    .OptionsAgentNotify = "エージェント通知",
    .OptionsAgentNotifyHint =
        "コーディングエージェント（Claude、Codex、Gemini、\n"
        "Copilot）がターンを終えたときや入力が必要なときに通知します。",
    .OptionsStartOnBoot = "起動時に開始",
    .OptionsStartOnBootHint =
        "このコンピューターにサインインしたときに\n"
        "Harvelin ホストを自動的に起動します。",
    .OptionsManagedNote = "システムによって管理されています",
    .OptionsLanguage = "言語",
    .LangSystem = "システムの既定",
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
