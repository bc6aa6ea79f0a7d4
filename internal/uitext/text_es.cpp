// Spanish interface texts.
#include "internal/uitext/ui_text.h"

namespace hv::uitext {

constinit const UiText es = {
    .LoginWindowTitle = "Harvelin",
    .LoginHeading = "Iniciar sesión en Harvelin",
    .LoginSubtitle =
        "Tras iniciar sesión, este dispositivo estará accesible como host de Harvelin.",
    .AccountLabel = "Cuenta:",
    .PasswordLabel = "Contraseña:",
    .AccountPlaceholder = "Cuenta (correo electrónico)",
    .PasswordPlaceholder = "Contraseña",
    .SignInButton = "Iniciar sesión",
    .RegisterButton = "Registrarse",
    .CancelButton = "Cancelar",
    .NoAccountLinkHTML = "¿No tienes cuenta? <a id=\"reg\">Regístrate</a>",
    .EnterCredentials = "Introduce tu cuenta y contraseña",
    .SigningIn = "Iniciando sesión…",
    .SignInFailedPrefix = "Error al iniciar sesión: ",
    .SignInCancelled = "Inicio de sesión cancelado",
    .OpenLoginWindowFailedPrefix = "no se pudo abrir la ventana de inicio de sesión: ",
    .CodeLabel = "Código:",
    .CodePlaceholder = "Código de 6 dígitos",
    .SendCodeButton = "Enviar código",
    .CodeSentMsg = "Código enviado — revisa tu correo",
    .EnterEmail = "Introduce tu correo electrónico",
    .EnterCode = "Introduce el código",
    .ChangeEmailLink = "Cambiar correo",
    .ResendLink = "Reenviar",
    .ErrBadCredentials = "Correo o contraseña incorrectos",
    .ErrEmailTaken = "Ese correo ya está registrado — inicia sesión",
    .ErrInvalidEmail = "Correo no válido o contraseña de menos de 6 caracteres",
    .ErrNoServer = "No se puede conectar con el servidor — revisa tu red",
    .StatusNotSignedIn = "Sesión no iniciada",
    .StatusSigningIn = "Iniciando sesión…",
    .StatusOnline = "En línea",
    .StatusAuthExpired = "Sesión caducada — vuelve a iniciar sesión",
    .StatusOfflinePrefix = "Sin conexión: ",
    .TrayServicePrefix = "Servicio: ",
    .TraySignIn = "Iniciar sesión",
    .TraySignInTip = "Inicia sesión en tu cuenta",
    .TraySignOut = "Cerrar sesión",
    .TraySignOutTip = "Desconectar y borrar el inicio de sesión de este dispositivo",
    .TrayRefresh = "Actualizar",
    .TrayExit = "Salir",
    .TrayAbout = "Acerca de",
    .TrayUpdateNew = "(Nuevo)",
    .TrayOpenClient = "Abrir Cliente",
    .TraySettings = "Ajustes…",
    .TraySettingsTip = "Cambiar el nombre de este host",
    .TrayOptions = "Opciones…",
    .TrayOptionsTip = "Opciones del host: nombre, notificaciones de agentes, inicio automático",
    .TrayPermissions = "Permisos…",
    .PermsTitle = "Acceso a archivos de Harvelin",
    .PermsIntroMsg =
        "Harvelin permite que tus otros dispositivos exploren y descarguen los archivos de este "
        "Mac. Para ello, macOS necesita tu aprobación para las ubicaciones protegidas (Escritorio, "
        "Documentos, Descargas, volúmenes de red).\n"
        "\n"
        "• Conceder acceso a archivos: Harvelin accede una vez a cada ubicación para que aparezcan "
        "ahora los avisos de permisos del sistema — haz clic en Permitir en cada uno. Solo una "
        "vez; se recuerda entre actualizaciones.\n"
        "• Acceso sin avisos: si este Mac funciona a menudo sin supervisión (nadie para hacer clic "
        "en Permitir), activa en su lugar un interruptor para Harvelin en Ajustes del Sistema. "
        "Harvelin solo lee archivos cuando los exploras desde tus propios dispositivos con sesión "
        "iniciada, y puedes desactivarlo cuando quieras.",
    .PermsGrantButton = "Conceder acceso a archivos",
    .PermsFDAButton = "Acceso sin avisos…",
    .PermsFDAStatus = "Acceso sin avisos para Harvelin:",
    .PermsFDAOn = "ACTIVADO",
    .PermsFDAOff = "DESACTIVADO",
    .PermsPrimeDone =
        "Listo. Si macOS preguntó si Harvelin puede acceder a una ubicación, elige Permitir. "
        "Puedes repetirlo cuando quieras desde el menú de Harvelin (Permisos…).",
    .PermsFDAGuide =
        "En la página de Ajustes del Sistema que se acaba de abrir (Privacidad y seguridad → "
        "«Acceso total al disco» — así es como macOS llama a este interruptor): ACTIVA la entrada "
        "llamada «Harvelin» (la que tiene el icono de Harvelin). Si no aparece, haz clic en + y "
        "añade Harvelin. Las demás apps de la lista no tienen relación — déjalas como están.\n"
        "\n"
        "Esto solo permite que Harvelin lea archivos cuando exploras este Mac desde tus propios "
        "dispositivos con sesión iniciada. Puedes desactivarlo aquí cuando quieras.",
    .SignedInFallback = "Sesión iniciada",
    .TrayOpenClientTip = "Abrir el cliente de escritorio de Harvelin",
    .TraySessionsMenu = "Sesiones …",
    .TraySessionsMenuCount = "Sesiones (%d) …",
    .TraySessionsTip = "Ver y administrar las sesiones activas",
    .TrayAboutTip = "Acerca de Harvelin",
    .TrayExitTip = "Apagar el servidor",
    .ExitQuestion = "¿Salir de Harvelin y apagar el host?",
    .ExitTerminateOne = "Esto terminará la única sesión en ejecución en este host.",
    .ExitTerminateMany = "Esto terminará las %d sesiones en ejecución en este host.",
    .SessionsTitle = "Sesiones",
    .SessionsEmpty = "No hay sesiones activas en este host.",
    .SessionsLiveHeading = "Sesiones activas",
    .SessionsRunningHint =
        "%d sesión(es) en ejecución en este host. Selecciona una y pulsa Terminar para cerrarla.",
    .SessionsSelectPrompt = "Selecciona una sesión para administrar:",
    .SessionsListPrompt = "Sesiones activas en este host — selecciona una para administrarla:",
    .ColName = "Nombre",
    .ColShell = "Shell",
    .ColStatus = "Estado",
    .StatusIdle = "Inactiva",
    .StatusAttached = "● Conectada",
    .SessionLineFmt = "%s  (%s · %s · en línea %s)",
    .SessionIdlePrefix = "inactiva ",
    .TerminateButton = "Terminar",
    .TerminateButtonMenu = "Terminar…",
    .CloseButton = "Cerrar",
    .TerminateSessionTitle = "Terminar sesión",
    .TerminateConfirmDetailed =
        "¿Terminar esta sesión?\n"
        "\n"
        "%s · %s · %s · en línea %s\n"
        "\n"
        "Esto cierra el shell y cualquier programa que se esté ejecutando en él.",
    .TerminateConfirmShort =
        "¿Terminar esta sesión? Esto cierra el shell y cualquier programa que se esté ejecutando "
        "en él.",
    .SettingsTitle = "Ajustes de Harvelin",
    .SettingsHostNameLabel = "Nombre del host:",
    .SettingsHostNameHint = "Hasta 16 caracteres",
    .SettingsSaveButton = "Guardar",
    .OptionsAgentNotify = "Notificaciones de agentes",
    .OptionsAgentNotifyHint =
        "Avisarme cuando un agente de programación (Claude, Codex, Gemini,\n"
        "Copilot) termine un turno o necesite tu respuesta.",
    .OptionsStartOnBoot = "Iniciar al arrancar",
    .OptionsStartOnBootHint =
        "Iniciar el host de Harvelin automáticamente al\n"
        "iniciar sesión en este equipo.",
    .OptionsManagedNote = "Administrado por el sistema",
    .OptionsLanguage = "Idioma",
    .LangSystem = "Predeterminado del sistema",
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
