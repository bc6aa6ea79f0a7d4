// The host agent's interface texts: one record of named texts per interface language.
#pragma once

#include <string_view>

namespace hv::uitext {

// Every field of UiText, in table order.
#define HV_UITEXT_FIELDS(X)      \
  X(LoginWindowTitle)            \
  X(LoginHeading)                \
  X(LoginSubtitle)               \
  X(AccountLabel)                \
  X(PasswordLabel)               \
  X(AccountPlaceholder)          \
  X(PasswordPlaceholder)         \
  X(SignInButton)                \
  X(RegisterButton)              \
  X(CancelButton)                \
  X(NoAccountLinkHTML)           \
  X(EnterCredentials)            \
  X(SigningIn)                   \
  X(SignInFailedPrefix)          \
  X(SignInCancelled)             \
  X(OpenLoginWindowFailedPrefix) \
  X(CodeLabel)                   \
  X(CodePlaceholder)             \
  X(SendCodeButton)              \
  X(CodeSentMsg)                 \
  X(EnterEmail)                  \
  X(EnterCode)                   \
  X(ChangeEmailLink)             \
  X(ResendLink)                  \
  X(ErrBadCredentials)           \
  X(ErrEmailTaken)               \
  X(ErrInvalidEmail)             \
  X(ErrNoServer)                 \
  X(StatusNotSignedIn)           \
  X(StatusSigningIn)             \
  X(StatusOnline)                \
  X(StatusAuthExpired)           \
  X(StatusOfflinePrefix)         \
  X(TrayServicePrefix)           \
  X(TraySignIn)                  \
  X(TraySignInTip)               \
  X(TraySignOut)                 \
  X(TraySignOutTip)              \
  X(TrayRefresh)                 \
  X(TrayExit)                    \
  X(TrayAbout)                   \
  X(TrayUpdateNew)               \
  X(TrayOpenClient)              \
  X(TraySettings)                \
  X(TraySettingsTip)             \
  X(TrayOptions)                 \
  X(TrayOptionsTip)              \
  X(TrayPermissions)             \
  X(PermsTitle)                  \
  X(PermsIntroMsg)               \
  X(PermsGrantButton)            \
  X(PermsFDAButton)              \
  X(PermsFDAStatus)              \
  X(PermsFDAOn)                  \
  X(PermsFDAOff)                 \
  X(PermsPrimeDone)              \
  X(PermsFDAGuide)               \
  X(SignedInFallback)            \
  X(TrayOpenClientTip)           \
  X(TraySessionsMenu)            \
  X(TraySessionsMenuCount)       \
  X(TraySessionsTip)             \
  X(TrayAboutTip)                \
  X(TrayExitTip)                 \
  X(ExitQuestion)                \
  X(ExitTerminateOne)            \
  X(ExitTerminateMany)           \
  X(SessionsTitle)               \
  X(SessionsEmpty)               \
  X(SessionsLiveHeading)         \
  X(SessionsRunningHint)         \
  X(SessionsSelectPrompt)        \
  X(SessionsListPrompt)          \
  X(ColName)                     \
  X(ColShell)                    \
  X(ColStatus)                   \
  X(StatusIdle)                  \
  X(StatusAttached)              \
  X(SessionLineFmt)              \
  X(SessionIdlePrefix)           \
  X(TerminateButton)             \
  X(TerminateButtonMenu)         \
  X(CloseButton)                 \
  X(TerminateSessionTitle)       \
  X(TerminateConfirmDetailed)    \
  X(TerminateConfirmShort)       \
  X(SettingsTitle)               \
  X(SettingsHostNameLabel)       \
  X(SettingsHostNameHint)        \
  X(SettingsSaveButton)          \
  X(OptionsAgentNotify)          \
  X(OptionsAgentNotifyHint)      \
  X(OptionsStartOnBoot)          \
  X(OptionsStartOnBootHint)      \
  X(OptionsManagedNote)          \
  X(OptionsLanguage)             \
  X(LangSystem)                  \
  X(LangEnglish)                 \
  X(LangChinese)                 \
  X(LangTradChinese)             \
  X(LangGerman)                  \
  X(LangFrench)                  \
  X(LangSpanish)                 \
  X(LangJapanese)                \
  X(LangKorean)

// One language's texts. Every text is a string literal, so data() is NUL-terminated and may be
// handed to C interfaces. Five fields are patterns for Fill: TraySessionsMenuCount,
// ExitTerminateMany and SessionsRunningHint take one integer (%d); SessionLineFmt and
// TerminateConfirmDetailed take four texts (%s).
struct UiText {
#define HV_UITEXT_DECLARE(name) std::string_view name;
  HV_UITEXT_FIELDS(HV_UITEXT_DECLARE)
#undef HV_UITEXT_DECLARE
};

// A field's name and member, for code that walks all fields.
struct TextField {
  std::string_view name;
  std::string_view UiText::*member;
};

inline constexpr TextField kTextFields[] = {
#define HV_UITEXT_ENTRY(name) {#name, &UiText::name},
    HV_UITEXT_FIELDS(HV_UITEXT_ENTRY)
#undef HV_UITEXT_ENTRY
};

// The eight read-only tables.
extern const UiText en;      // English
extern const UiText de;      // German
extern const UiText fr;      // French
extern const UiText es;      // Spanish
extern const UiText zh;      // Chinese, simplified script
extern const UiText zhHant;  // Chinese, traditional script
extern const UiText ja;      // Japanese
extern const UiText ko;      // Korean

}  // namespace hv::uitext
