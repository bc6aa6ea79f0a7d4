// Simplified Chinese interface texts.
#include "internal/uitext/ui_text.h"

namespace hv::uitext {

constinit const UiText zh = {
    .LoginWindowTitle = "Harvelin",
    .LoginHeading = "登录 Harvelin",
    .LoginSubtitle = "登录后，可以将此设备作为 Harvelin 主机访问。",
    .AccountLabel = "账号：",
    .PasswordLabel = "密码：",
    .AccountPlaceholder = "账号（邮箱）",
    .PasswordPlaceholder = "密码",
    .SignInButton = "登录",
    .RegisterButton = "注册",
    .CancelButton = "取消",
    .NoAccountLinkHTML = "没有账号？<a id=\"reg\">注册</a>",
    .EnterCredentials = "请输入账号和密码",
    .SigningIn = "正在登录…",
    .SignInFailedPrefix = "登录失败：",
    .SignInCancelled = "已取消登录",
    .OpenLoginWindowFailedPrefix = "无法打开登录窗口：",
    .CodeLabel = "验证码：",
    .CodePlaceholder = "6 位验证码",
    .SendCodeButton = "发送验证码",
    .CodeSentMsg = "验证码已发送，请查收邮件",
    .EnterEmail = "请输入邮箱",
    .EnterCode = "请输入验证码",
    .ChangeEmailLink = "更换邮箱",
    .ResendLink = "重新发送",
    .ErrBadCredentials = "邮箱或密码错误",
    .ErrEmailTaken = "该邮箱已注册，请直接登录",
    .ErrInvalidEmail = "邮箱无效，或密码少于 6 个字符",
    .ErrNoServer = "无法连接服务器，请检查网络",
    .StatusNotSignedIn = "未登录",
    .StatusSigningIn = "正在登录…",
    .StatusOnline = "在线",
    .StatusAuthExpired = "登录已过期，请重新登录",
    .StatusOfflinePrefix = "离线：",
    .TrayServicePrefix = "服务：",
    .TraySignIn = "登录",
    .TraySignInTip = "登录你的账号",
    .TraySignOut = "退出登录",
    .TraySignOutTip = "断开连接并清除此设备的登录信息",
    .TrayRefresh = "刷新",
    .TrayExit = "退出",
    .TrayAbout = "关于",
    .TrayUpdateNew = "（新）",
    .TrayOpenClient = "打开客户端",
    .TraySettings = "设置…",
    .TraySettingsTip = "更改此主机的名称",
    .TrayOptions = "选项…",
    .TrayOptionsTip = "主机选项：名称、代理通知、开机启动",
    .TrayPermissions = "权限…",
    .PermsTitle = "Harvelin 文件访问",
    .PermsIntroMsg =
        "Harvelin 让你的其他设备可以浏览和下载这台 Mac 上的文件。在此之前，macOS "
        "需要你批准访问受保护的位置（桌面、文稿、下载、网络卷宗）。\n"
        "\n"
        "• 授予文件访问权限：Harvelin 会逐一访问每个位置一次，让系统权限提示现在出现 — "
        "请在每个提示中点按“允许”。只需一次，更新后仍然有效。\n"
        "• 免提示访问：如果这台 Mac 经常无人值守（没有人点按“允许”），请改为在“系统设置”中为 "
        "Harvelin 打开一个开关。Harvelin "
        "只会在你从自己已登录的设备浏览文件时读取文件，你可以随时关闭它。",
    .PermsGrantButton = "授予文件访问权限",
    .PermsFDAButton = "免提示访问…",
    .PermsFDAStatus = "Harvelin 免提示访问：",
    .PermsFDAOn = "开",
    .PermsFDAOff = "关",
    .PermsPrimeDone =
        "完成。如果 macOS 询问是否允许 Harvelin 访问某个位置，请选择“允许”。可随时从 Harvelin "
        "菜单再次运行（权限…）。",
    .PermsFDAGuide =
        "在刚刚打开的“系统设置”页面中（隐私与安全性 → “完全磁盘访问权限”— 这只是 macOS "
        "对该开关的叫法）：打开名为“Harvelin”的条目（带有 Harvelin "
        "图标的那一项）。如果列表中没有，请点按 + 并添加 "
        "Harvelin。列表中的其他应用与此无关，请保持原样。\n"
        "\n"
        "这只允许 Harvelin 在你从自己已登录的设备浏览这台 Mac 时读取文件。你可以随时在这里关闭它。",
    .SignedInFallback = "已登录",
    .TrayOpenClientTip = "打开 Harvelin 桌面客户端",
    .TraySessionsMenu = "会话 …",
    .TraySessionsMenuCount = "会话（%d）…",
    .TraySessionsTip = "查看和管理活动会话",
    .TrayAboutTip = "关于 Harvelin",
    .TrayExitTip = "关闭服务器",
    .ExitQuestion = "退出 Harvelin 并关闭主机？",
    .ExitTerminateOne = "这将终止此主机上正在运行的 1 个会话。",
    .ExitTerminateMany = "这将终止此主机上正在运行的全部 %d 个会话。",
    .SessionsTitle = "会话",
    .SessionsEmpty = "此主机上没有活动会话。",
    .SessionsLiveHeading = "活动会话",
    .SessionsRunningHint = "此主机上有 %d 个会话正在运行。选择一个会话并点击“终止”即可结束它。",
    .SessionsSelectPrompt = "选择要管理的会话：",
    .SessionsListPrompt = "此主机上的活动会话 — 选择一个进行管理：",
    .ColName = "名称",
    .ColShell = "Shell",
    .ColStatus = "状态",
    .StatusIdle = "空闲",
    .StatusAttached = "● 已连接",
    .SessionLineFmt = "%s  (%s · %s · 在线 %s)",
    .SessionIdlePrefix = "空闲 ",
    .TerminateButton = "终止",
    .TerminateButtonMenu = "终止…",
    .CloseButton = "关闭",
    .TerminateSessionTitle = "终止会话",
    .TerminateConfirmDetailed =
        "终止此会话？\n"
        "\n"
        "%s · %s · %s · 在线 %s\n"
        "\n"
        "这将结束 shell 及其中运行的所有程序。",
    .TerminateConfirmShort = "终止此会话？这将结束 shell 及其中运行的所有程序。",
    .SettingsTitle = "Harvelin 设置",
    .SettingsHostNameLabel = "主机名称：",
    .SettingsHostNameHint = "最多 16 个字符",
    .SettingsSaveButton = "保存",
    .OptionsAgentNotify = "代理通知",
    .OptionsAgentNotifyHint =
        "当编程代理（Claude、Codex、Gemini、\n"
        "Copilot）完成一轮或需要你输入时通知我。",
    .OptionsStartOnBoot = "开机启动",
    .OptionsStartOnBootHint =
        "登录此电脑时\n"
        "自动启动 Harvelin 主机。",
    .OptionsManagedNote = "由系统管理",
    .OptionsLanguage = "语言",
    .LangSystem = "跟随系统",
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
