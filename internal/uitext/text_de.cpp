// German interface texts.
#include "internal/uitext/ui_text.h"

namespace hv::uitext {

constinit const UiText de = {
    .LoginWindowTitle = "Harvelin",
    .LoginHeading = "Bei Harvelin anmelden",
    .LoginSubtitle = "Nach der Anmeldung ist dieses Gerät als Harvelin-Host erreichbar.",
    .AccountLabel = "Konto:",
    .PasswordLabel = "Passwort:",
    .AccountPlaceholder = "Konto (E-Mail)",
    .PasswordPlaceholder = "Passwort",
    .SignInButton = "Anmelden",
    .RegisterButton = "Registrieren",
    .CancelButton = "Abbrechen",
    .NoAccountLinkHTML = "Kein Konto? <a id=\"reg\">Registrieren</a>",
    .EnterCredentials = "Konto und Passwort eingeben",
    .SigningIn = "Anmeldung läuft…",
    .SignInFailedPrefix = "Anmeldung fehlgeschlagen: ",
    .SignInCancelled = "Anmeldung abgebrochen",
    .OpenLoginWindowFailedPrefix = "Anmeldefenster konnte nicht geöffnet werden: ",
    .CodeLabel = "Code:",
    .CodePlaceholder = "6-stelliger Code",
    .SendCodeButton = "Code senden",
    .CodeSentMsg = "Code gesendet — bitte E-Mails prüfen",
    .EnterEmail = "E-Mail-Adresse eingeben",
    .EnterCode = "Code eingeben",
    .ChangeEmailLink = "E-Mail ändern",
    .ResendLink = "Erneut senden",
    .ErrBadCredentials = "E-Mail oder Passwort falsch",
    .ErrEmailTaken = "Diese E-Mail ist bereits registriert — bitte anmelden",
    .ErrInvalidEmail = "Ungültige E-Mail oder Passwort kürzer als 6 Zeichen",
    .ErrNoServer = "Server nicht erreichbar — bitte Netzwerk prüfen",
    .StatusNotSignedIn = "Nicht angemeldet",
    .StatusSigningIn = "Anmeldung läuft…",
    .StatusOnline = "Online",
    .StatusAuthExpired = "Anmeldung abgelaufen — erneut anmelden",
    .StatusOfflinePrefix = "Offline: ",
    .TrayServicePrefix = "Dienst: ",
    .TraySignIn = "Anmelden",
    .TraySignInTip = "Bei Ihrem Konto anmelden",
    .TraySignOut = "Abmelden",
    .TraySignOutTip = "Trennen und die Anmeldung dieses Geräts löschen",
    .TrayRefresh = "Aktualisieren",
    .TrayExit = "Beenden",
    .TrayAbout = "Über",
    .TrayUpdateNew = "(Neu)",
    .TrayOpenClient = "Client Öffnen",
    .TraySettings = "Einstellungen…",
    .TraySettingsTip = "Namen dieses Hosts ändern",
    .TrayOptions = "Optionen…",
    .TrayOptionsTip = "Host-Optionen: Name, Agent-Benachrichtigungen, Autostart",
    .TrayPermissions = "Berechtigungen…",
    .PermsTitle = "Harvelin-Dateizugriff",
    .PermsIntroMsg =
        "Mit Harvelin können Ihre anderen Geräte die Dateien dieses Macs durchsuchen und "
        "herunterladen. Damit das funktioniert, braucht macOS Ihre Zustimmung für geschützte Orte "
        "(Schreibtisch, Dokumente, Downloads, Netzwerkvolumes).\n"
        "\n"
        "• Dateizugriff gewähren: Harvelin greift einmal auf jeden Ort zu, damit die "
        "Berechtigungsabfragen des Systems jetzt erscheinen — klicken Sie jeweils auf „Erlauben“. "
        "Nur einmal nötig; bleibt über Updates hinweg erhalten.\n"
        "• Zugriff ohne Abfrage: Wenn dieser Mac oft unbeaufsichtigt läuft (niemand da, der auf "
        "„Erlauben“ klickt), legen Sie stattdessen in den Systemeinstellungen einen Schalter für "
        "Harvelin um. Harvelin liest Dateien nur, wenn Sie sie von Ihren eigenen angemeldeten "
        "Geräten aus durchsuchen, und Sie können das jederzeit ausschalten.",
    .PermsGrantButton = "Dateizugriff gewähren",
    .PermsFDAButton = "Zugriff ohne Abfrage…",
    .PermsFDAStatus = "Zugriff ohne Abfrage für Harvelin:",
    .PermsFDAOn = "EIN",
    .PermsFDAOff = "AUS",
    .PermsPrimeDone =
        "Fertig. Falls macOS gefragt hat, ob Harvelin auf einen Ort zugreifen darf, wählen Sie "
        "„Erlauben“. Sie können dies jederzeit über das Harvelin-Menü erneut ausführen "
        "(Berechtigungen…).",
    .PermsFDAGuide =
        "Auf der gerade geöffneten Seite der Systemeinstellungen (Datenschutz & Sicherheit → "
        "„Festplattenvollzugriff“ — so nennt macOS diesen Schalter): Schalten Sie den Eintrag "
        "„Harvelin“ (mit dem Harvelin-Symbol) EIN. Fehlt er in der Liste, klicken Sie auf + und "
        "fügen Sie Harvelin hinzu. Andere Apps in der Liste haben damit nichts zu tun — lassen Sie "
        "sie, wie sie sind.\n"
        "\n"
        "Damit kann Harvelin nur dann Dateien lesen, wenn Sie diesen Mac von Ihren eigenen "
        "angemeldeten Geräten aus durchsuchen. Sie können es hier jederzeit ausschalten.",
    .SignedInFallback = "Angemeldet",
    .TrayOpenClientTip = "Den Harvelin-Desktop-Client öffnen",
    .TraySessionsMenu = "Sitzungen …",
    .TraySessionsMenuCount = "Sitzungen (%d) …",
    .TraySessionsTip = "Laufende Sitzungen anzeigen und verwalten",
    .TrayAboutTip = "Über Harvelin",
    .TrayExitTip = "Den Server herunterfahren",
    .ExitQuestion = "Harvelin beenden und den Host herunterfahren?",
    .ExitTerminateOne = "Dadurch wird die 1 laufende Sitzung auf diesem Host beendet.",
    .ExitTerminateMany = "Dadurch werden alle %d laufenden Sitzungen auf diesem Host beendet.",
    .SessionsTitle = "Sitzungen",
    .SessionsEmpty = "Keine laufenden Sitzungen auf diesem Host.",
    .SessionsLiveHeading = "Laufende Sitzungen",
    .SessionsRunningHint =
        "%d Sitzung(en) laufen auf diesem Host. Wählen Sie eine aus und klicken Sie auf Beenden, "
        "um sie zu beenden.",
    .SessionsSelectPrompt = "Sitzung zum Verwalten auswählen:",
    .SessionsListPrompt = "Laufende Sitzungen auf diesem Host — eine zum Verwalten auswählen:",
    .ColName = "Name",
    .ColShell = "Shell",
    .ColStatus = "Status",
    .StatusIdle = "Inaktiv",
    .StatusAttached = "● Verbunden",
    .SessionLineFmt = "%s  (%s · %s · online %s)",
    .SessionIdlePrefix = "inaktiv ",
    .TerminateButton = "Beenden",
    .TerminateButtonMenu = "Beenden…",
    .CloseButton = "Schließen",
    .TerminateSessionTitle = "Sitzung beenden",
    .TerminateConfirmDetailed =
        "Diese Sitzung beenden?\n"
        "\n"
        "%s · %s · %s · online %s\n"
        "\n"
        "Dadurch werden die Shell und alle darin laufenden Programme beendet.",
    .TerminateConfirmShort =
        "Diese Sitzung beenden? Dadurch werden die Shell und alle darin laufenden Programme "
        "beendet.",
    .SettingsTitle = "Harvelin-Einstellungen",
    .SettingsHostNameLabel = "Hostname:",
    .SettingsHostNameHint = "Bis zu 16 Zeichen",
    .SettingsSaveButton = "Speichern",
    .OptionsAgentNotify = "Agent-Benachrichtigungen",
    .OptionsAgentNotifyHint =
        "Benachrichtigen, wenn ein Coding-Agent (Claude, Codex, Gemini,\n"
        "Copilot) einen Schritt abschließt oder eine Eingabe braucht.",
    .OptionsStartOnBoot = "Beim Systemstart starten",
    .OptionsStartOnBootHint =
        "Den Harvelin-Host automatisch starten, wenn Sie sich\n"
        "an diesem Computer anmelden.",
    .OptionsManagedNote = "Vom System verwaltet",
    .OptionsLanguage = "Sprache",
    .LangSystem = "Systemstandard",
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
