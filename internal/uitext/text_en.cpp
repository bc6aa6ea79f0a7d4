// English interface texts.
#include "internal/uitext/ui_text.h"

namespace hv::uitext {

constinit const UiText en = {
    .LoginWindowTitle = "Harvelin",
    .LoginHeading = "Sign In to Harvelin",
    .LoginSubtitle = "After signing in, this device can be reached as a Harvelin host.",
    .AccountLabel = "Account:",
    .PasswordLabel = "Password:",
    .AccountPlaceholder = "Account (email)",
    .PasswordPlaceholder = "Password",
    .SignInButton = "Sign In",
    .RegisterButton = "Register",
    .CancelButton = "Cancel",
    .NoAccountLinkHTML = "No account? <a id=\"reg\">Register</a>",
    .EnterCredentials = "Enter your account and password",
    .SigningIn = "Signing in…",
    .SignInFailedPrefix = "Sign-in failed: ",
    .SignInCancelled = "Sign-in cancelled",
    .OpenLoginWindowFailedPrefix = "failed to open login window: ",
    .CodeLabel = "Code:",
    .CodePlaceholder = "6-digit code",
    .SendCodeButton = "Send Code",
    .CodeSentMsg = "Code sent — check your email",
    .EnterEmail = "Enter your email",
    .EnterCode = "Enter the code",
    .ChangeEmailLink = "Change Email",
    .ResendLink = "Resend",
    .ErrBadCredentials = "Incorrect email or password",
    .ErrEmailTaken = "That email is already registered — please sign in",
    .ErrInvalidEmail = "Invalid email, or password shorter than 6 characters",
    .ErrNoServer = "Can't reach the server — check your network",
    .StatusNotSignedIn = "Not Signed In",
    .StatusSigningIn = "Signing in…",
    .StatusOnline = "Online",
    .StatusAuthExpired = "Sign-In Expired — Sign In Again",
    .StatusOfflinePrefix = "Offline: ",
    .TrayServicePrefix = "Service: ",
    .TraySignIn = "Sign In",
    .TraySignInTip = "Sign in to your account",
    .TraySignOut = "Sign Out",
    .TraySignOutTip = "Disconnect and clear this device's sign-in",
    .TrayRefresh = "Refresh",
    .TrayExit = "Exit",
    .TrayAbout = "About",
    .TrayUpdateNew = "(New)",
    .TrayOpenClient = "Open Client",
    .TraySettings = "Settings…",
    .TraySettingsTip = "Change this host's name",
    .TrayOptions = "Options…",
    .TrayOptionsTip = "Host options: name, agent notifications, start on boot",
    .TrayPermissions = "Permissions…",
    .PermsTitle = "Harvelin File Access",
    .PermsIntroMsg =
        "Harvelin lets your other devices browse and download this Mac's files. Before that works, "
        "macOS needs your approval for protected locations (Desktop, Documents, Downloads, network "
        "volumes).\n"
        "\n"
        "• Grant File Access: Harvelin touches each location once so the system permission prompts "
        "appear now — click Allow on each. One-time; remembered across updates.\n"
        "• Prompt-free Access: if this Mac often runs unattended (nobody around to click Allow), "
        "flip one switch for Harvelin in System Settings instead. Harvelin only reads files when "
        "you browse them from your own signed-in devices, and you can turn it off anytime.",
    .PermsGrantButton = "Grant File Access",
    .PermsFDAButton = "Prompt-free Access…",
    .PermsFDAStatus = "Prompt-free access for Harvelin:",
    .PermsFDAOn = "ON",
    .PermsFDAOff = "OFF",
    .PermsPrimeDone =
        "Done. If macOS asked to let Harvelin access a location, choose Allow. Re-run anytime from "
        "the Harvelin tray menu (Permissions…).",
    .PermsFDAGuide =
        "In the System Settings page that just opened (Privacy & Security → \"Full Disk Access\" — "
        "that's just macOS's name for the switch): turn ON the entry named \"Harvelin\" (the one "
        "with the Harvelin icon). If it isn't listed, click + and add Harvelin. Other apps in the "
        "list are unrelated — leave them as they are.\n"
        "\n"
        "This only lets Harvelin read files when you browse this Mac from your own signed-in "
        "devices. You can turn it off here anytime.",
    .SignedInFallback = "Signed in",
    .TrayOpenClientTip = "Open the Harvelin desktop client",
    .TraySessionsMenu = "Sessions …",
    .TraySessionsMenuCount = "Sessions (%d) …",
    .TraySessionsTip = "View and manage live sessions",
    .TrayAboutTip = "About Harvelin",
    .TrayExitTip = "Shut down the server",
    .ExitQuestion = "Quit Harvelin and shut down the host?",
    .ExitTerminateOne = "This will terminate the 1 running session on this host.",
    .ExitTerminateMany = "This will terminate all %d running sessions on this host.",
    .SessionsTitle = "Sessions",
    .SessionsEmpty = "No live sessions on this host.",
    .SessionsLiveHeading = "Live sessions",
    .SessionsRunningHint =
        "%d session(s) running on this host. Select one and Terminate to kill it.",
    .SessionsSelectPrompt = "Select a session to manage:",
    .SessionsListPrompt = "Live sessions on this host — select one to manage:",
    .ColName = "Name",
    .ColShell = "Shell",
    .ColStatus = "Status",
    .StatusIdle = "Idle",
    .StatusAttached = "● Attached",
    .SessionLineFmt = "%s  (%s · %s · online %s)",
    .SessionIdlePrefix = "idle ",
    .TerminateButton = "Terminate",
    .TerminateButtonMenu = "Terminate…",
    .CloseButton = "Close",
    .TerminateSessionTitle = "Terminate session",
    .TerminateConfirmDetailed =
        "Terminate this session?\n"
        "\n"
        "%s · %s · %s · online %s\n"
        "\n"
        "This kills the shell and any program running in it.",
    .TerminateConfirmShort =
        "Terminate this session? This kills the shell and any program running in it.",
    .SettingsTitle = "Harvelin Settings",
    .SettingsHostNameLabel = "Host Name:",
    .SettingsHostNameHint = "Up to 16 characters",
    .SettingsSaveButton = "Save",
    .OptionsAgentNotify = "Agent Notifications",
    .OptionsAgentNotifyHint =
        "Notify me when a coding agent (Claude, Codex, Gemini,\n"
        "Copilot) finishes a turn or needs your input.",
    .OptionsStartOnBoot = "Start on Boot",
    .OptionsStartOnBootHint =
        "Launch the Harvelin host automatically when you\n"
        "sign in to this computer.",
    .OptionsManagedNote = "Managed by the system",
    .OptionsLanguage = "Language",
    .LangSystem = "System default",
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
