// French interface texts.
#include "internal/uitext/ui_text.h"

namespace hv::uitext {

constinit const UiText fr = {
    .LoginWindowTitle = "Harvelin",
    .LoginHeading = "Se connecter à Harvelin",
    .LoginSubtitle = "Une fois connecté, cet appareil est accessible en tant qu'hôte Harvelin.",
    .AccountLabel = "Compte :",
    .PasswordLabel = "Mot de passe :",
    .AccountPlaceholder = "Compte (e-mail)",
    .PasswordPlaceholder = "Mot de passe",
    .SignInButton = "Se connecter",
    .RegisterButton = "S'inscrire",
    .CancelButton = "Annuler",
    .NoAccountLinkHTML = "Pas de compte ? <a id=\"reg\">S'inscrire</a>",
    .EnterCredentials = "Saisissez votre compte et votre mot de passe",
    .SigningIn = "Connexion…",
    .SignInFailedPrefix = "Échec de la connexion : ",
    .SignInCancelled = "Connexion annulée",
    .OpenLoginWindowFailedPrefix = "impossible d'ouvrir la fenêtre de connexion : ",
    .CodeLabel = "Code :",
    .CodePlaceholder = "Code à 6 chiffres",
    .SendCodeButton = "Envoyer le code",
    .CodeSentMsg = "Code envoyé — consultez vos e-mails",
    .EnterEmail = "Saisissez votre e-mail",
    .EnterCode = "Saisissez le code",
    .ChangeEmailLink = "Changer d'e-mail",
    .ResendLink = "Renvoyer",
    .ErrBadCredentials = "E-mail ou mot de passe incorrect",
    .ErrEmailTaken = "Cet e-mail est déjà enregistré — veuillez vous connecter",
    .ErrInvalidEmail = "E-mail invalide ou mot de passe de moins de 6 caractères",
    .ErrNoServer = "Impossible de joindre le serveur — vérifiez votre réseau",
    .StatusNotSignedIn = "Non connecté",
    .StatusSigningIn = "Connexion…",
    .StatusOnline = "En ligne",
    .StatusAuthExpired = "Connexion expirée — reconnectez-vous",
    .StatusOfflinePrefix = "Hors ligne : ",
    .TrayServicePrefix = "Service : ",
    .TraySignIn = "Se connecter",
    .TraySignInTip = "Connectez-vous à votre compte",
    .TraySignOut = "Se déconnecter",
    .TraySignOutTip = "Se déconnecter et effacer la connexion de cet appareil",
    .TrayRefresh = "Actualiser",
    .TrayExit = "Quitter",
    .TrayAbout = "À propos",
    .TrayUpdateNew = "(Nouveau)",
    .TrayOpenClient = "Ouvrir le Client",
    .TraySettings = "Paramètres…",
    .TraySettingsTip = "Changer le nom de cet hôte",
    .TrayOptions = "Options…",
    .TrayOptionsTip = "Options de l'hôte : nom, notifications d'agent, démarrage automatique",
    .TrayPermissions = "Autorisations…",
    .PermsTitle = "Accès aux fichiers de Harvelin",
    .PermsIntroMsg =
        "Harvelin permet à vos autres appareils de parcourir et de télécharger les fichiers de ce "
        "Mac. Pour cela, macOS doit d'abord obtenir votre accord pour les emplacements protégés "
        "(Bureau, Documents, Téléchargements, volumes réseau).\n"
        "\n"
        "• Autoriser l'accès aux fichiers : Harvelin accède une fois à chaque emplacement pour que "
        "les demandes d'autorisation du système apparaissent maintenant — cliquez sur Autoriser à "
        "chaque fois. Une seule fois ; conservé lors des mises à jour.\n"
        "• Accès sans demande : si ce Mac fonctionne souvent sans surveillance (personne pour "
        "cliquer sur Autoriser), activez plutôt un seul interrupteur pour Harvelin dans Réglages "
        "Système. Harvelin ne lit des fichiers que lorsque vous les parcourez depuis vos propres "
        "appareils connectés, et vous pouvez le désactiver à tout moment.",
    .PermsGrantButton = "Autoriser l'accès aux fichiers",
    .PermsFDAButton = "Accès sans demande…",
    .PermsFDAStatus = "Accès sans demande pour Harvelin :",
    .PermsFDAOn = "ACTIVÉ",
    .PermsFDAOff = "DÉSACTIVÉ",
    .PermsPrimeDone =
        "Terminé. Si macOS a demandé d'autoriser Harvelin à accéder à un emplacement, choisissez "
        "Autoriser. Relancez à tout moment depuis le menu Harvelin (Autorisations…).",
    .PermsFDAGuide =
        "Dans la page de Réglages Système qui vient de s'ouvrir (Confidentialité et sécurité → « "
        "Accès complet au disque » — c'est simplement le nom que macOS donne à cet interrupteur) : "
        "ACTIVEZ l'entrée nommée « Harvelin » (celle avec l'icône Harvelin). Si elle n'apparaît "
        "pas, cliquez sur + et ajoutez Harvelin. Les autres apps de la liste n'ont aucun rapport — "
        "laissez-les telles quelles.\n"
        "\n"
        "Cela permet seulement à Harvelin de lire des fichiers lorsque vous parcourez ce Mac "
        "depuis vos propres appareils connectés. Vous pouvez le désactiver ici à tout moment.",
    .SignedInFallback = "Connecté",
    .TrayOpenClientTip = "Ouvrir le client de bureau Harvelin",
    .TraySessionsMenu = "Sessions …",
    .TraySessionsMenuCount = "Sessions (%d) …",
    .TraySessionsTip = "Afficher et gérer les sessions actives",
    .TrayAboutTip = "À propos de Harvelin",
    .TrayExitTip = "Arrêter le serveur",
    .ExitQuestion = "Quitter Harvelin et arrêter l'hôte ?",
    .ExitTerminateOne = "Cela terminera la session en cours d'exécution sur cet hôte.",
    .ExitTerminateMany = "Cela terminera les %d sessions en cours d'exécution sur cet hôte.",
    .SessionsTitle = "Sessions",
    .SessionsEmpty = "Aucune session active sur cet hôte.",
    .SessionsLiveHeading = "Sessions actives",
    .SessionsRunningHint =
        "%d session(s) en cours sur cet hôte. Sélectionnez-en une et cliquez sur Terminer pour "
        "l'arrêter.",
    .SessionsSelectPrompt = "Sélectionnez une session à gérer :",
    .SessionsListPrompt = "Sessions actives sur cet hôte — sélectionnez-en une à gérer :",
    .ColName = "Nom",
    .ColShell = "Shell",
    .ColStatus = "État",
    .StatusIdle = "Inactive",
    .StatusAttached = "● Connectée",
    .SessionLineFmt = "%s  (%s · %s · en ligne %s)",
    .SessionIdlePrefix = "inactive ",
    .TerminateButton = "Terminer",
    .TerminateButtonMenu = "Terminer…",
    .CloseButton = "Fermer",
    .TerminateSessionTitle = "Terminer la session",
    .TerminateConfirmDetailed =
        "Terminer cette session ?\n"
        "\n"
        "%s · %s · %s · en ligne %s\n"
        "\n"
        "Cela arrête le shell et tout programme qui s'y exécute.",
    .TerminateConfirmShort =
        "Terminer cette session ? Cela arrête le shell et tout programme qui s'y exécute.",
    .SettingsTitle = "Paramètres de Harvelin",
    .SettingsHostNameLabel = "Nom de l'hôte :",
    .SettingsHostNameHint = "16 caractères au maximum",
    .SettingsSaveButton = "Enregistrer",
    .OptionsAgentNotify = "Notifications d'agent",
    .OptionsAgentNotifyHint =
        "M'avertir lorsqu'un agent de code (Claude, Codex, Gemini,\n"
        "Copilot) termine un tour ou attend votre réponse.",
    .OptionsStartOnBoot = "Lancer au démarrage",
    .OptionsStartOnBootHint =
        "Lancer automatiquement l'hôte Harvelin lorsque vous\n"
        "vous connectez à cet ordinateur.",
    .OptionsManagedNote = "Géré par le système",
    .OptionsLanguage = "Langue",
    .LangSystem = "Réglage du système",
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
