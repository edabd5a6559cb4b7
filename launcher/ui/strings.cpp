/*
 * Supplies the launcher's wording in English and Spanish. The rows in kEntries stand in an order
 * meant for reading; Table turns them into an array indexed by id value and language, and Text
 * answers from that array. The array is built once, on the first call to Text, and is read-only
 * from then on, so a later lookup is two index steps instead of a search. It holds only pointers
 * to string literals, so nothing is copied or freed. A text that can't be found comes back as an
 * empty string rather than as null.
 */
#include "launcher/ui/strings.h"

#include "launcher/settings/settings.h"

namespace orv {

namespace {

// One row of the source table, filled by position: id, then English, then Spanish. Both texts have
// the same type, so swapping them compiles without complaint and shows each language's users the
// other's wording. Rows are read only while Table is being built; Text never touches them.
struct Entry {
  // Becomes the first array index in Table's constructor with no range check there, so it must lie
  // between 0 and kStrCount - 1. kStrCount has the same type and would compile here, but it would
  // write just past the end of the array.
  Str id;
  // Goes to column 0, which Text picks for any language other than Spanish, so this is also the
  // wording shown for a language that has no column of its own. A third language would need a new
  // member here, a wider array in Table and another branch in Text.
  const char* en;
  // Goes to column 1. A row written without it still compiles and leaves a null here, and Text
  // then returns an empty string for Spanish, not the English wording. Where the English has
  // printf placeholders, this text needs the same ones in the same order, since one list of
  // arguments has to fit whichever of the two Text returns.
  const char* es;
};

// A long text is split into adjacent literals, which the language joins with nothing between them,
// so the space between words has to be inside the quotes, as at the end of "(.iso) or ". The comma
// between the two languages matters for the same reason: without it both would merge into the
// English text and leave the Spanish null. Placeholders follow printf, where %% prints one percent
// sign: kStrFigures with 50, 1.5 and 3.0 reads "50%   ·   1.50 of 3.00 GB". Changing a
// placeholder's type means changing the arguments wherever that id is formatted.
const Entry kEntries[] = {
    {kStrWindowTitle, "KIRREL DUMARO OSTREL  ·  Native PC port",
     "KIRREL DUMARO OSTREL  ·  Port nativo a PC"},
    {kStrTabPlay, "Play", "Jugar"},
    {kStrTabGraphics, "Graphics", "Gráficos"},
    {kStrTabAudio, "Audio", "Audio"},
    {kStrTabControls, "Controls", "Controles"},
    {kStrTabAdvanced, "Advanced", "Avanzado"},
    {kStrTabAbout, "About", "Acerca de"},
    {kStrReady, "Ready to play", "Listo para jugar"},
    {kStrCopied, "Copied", "Copiado"},
    {kStrCopySessionInfo, "Copy session info", "Copiar datos de la sesión"},
    {kStrBeforeYouStart, "Before you start", "Antes de empezar"},
    {kStrImportHeading, "Import your copy", "Importa tu copia"},
    {kStrImportParagraph,
     "Kirrel Dumaro Ostrel for Xbox is not included. Import your own copy: a disc image (.iso) or "
     "a folder with the extracted files (it must contain default.xbe).",
     "Kirrel Dumaro Ostrel para Xbox no viene incluido. Importa tu propia copia: una imagen de "
     "disco (.iso) o una carpeta con los archivos extraídos (debe contener default.xbe)."},
    {kStrStep1, "Pick your disc image or folder", "Elige tu imagen de disco o carpeta"},
    {kStrStep2, "Wait while the files are extracted", "Espera mientras se extraen los archivos"},
    {kStrStep3, "Press PLAY", "Pulsa JUGAR"},
    {kStrTip, "Tip: you can also drag an .iso file or a folder onto this window.",
     "Consejo: también puedes arrastrar un archivo .iso o una carpeta a esta ventana."},
    {kStrDisclaimer,
     "Unofficial fan port: your own copy of the game is required. Not affiliated with the game's "
     "publisher or with Microsoft.",
     "Port no oficial hecho por fans: necesitas tu propia copia del juego. Sin relación con la "
     "editora del juego ni con Microsoft."},
    {kStrDiscImageButton, "Disc image (.iso)", "Imagen de disco (.iso)"},
    {kStrFolderButton, "Extracted folder", "Carpeta extraída"},
    {kStrFilesSavedIn, "Files will be saved in", "Los archivos se guardarán en"},
    {kStrChange, "Change…", "Cambiar…"},
    {kStrOpen, "Open", "Abrir"},
    {kStrNativePcPort, "Native PC port", "Port nativo a PC"},
    {kStrRenderer, "Renderer", "Renderizador"},
    {kStrResolution, "Resolution", "Resolución"},
    {kStrPace, "Pace", "Ritmo"},
    {kStrVersion, "Version", "Versión"},
    {kStrOpenGL, "OpenGL 4.x", "OpenGL 4.x"},
    {kStrSoftware, "Software", "Software"},
    {kStrAutomatic, "Automatic", "Automático"},
    {kStrFps60, "60 fps", "60 fps"},
    {kStrUnlimited, "Unlimited", "Sin límite"},
    {kStrEnterToPlay, "Enter to play", "Intro para jugar"},
    {kStrStop, "Stop", "Detener"},
    {kStrViewLog, "View log", "Ver registro"},
    {kStrGraphicsDesc, "How the game is drawn and at what pace.",
     "Cómo se dibuja el juego y a qué ritmo."},
    {kStrSectionWindow, "Window and renderer", "Ventana y renderizador"},
    {kStrRendererRow, "Renderer", "Renderizador"},
    {kStrRendererDesc,
     "Automatic uses OpenGL 4.x when your GPU offers it. The software rasteriser is slow and "
     "serves as a reference.",
     "Automático usa OpenGL 4.x cuando tu GPU lo ofrece. El rasterizador por software es lento y "
     "sirve de referencia."},
    {kStrResolutionRow, "Internal resolution", "Resolución interna"},
    {kStrResolutionDesc,
     "Draws the game above the Xbox's 720x480: sharper edges and textures. \"Match my screen\" "
     "covers your monitor pixel for pixel. OpenGL only.",
     "Dibuja el juego por encima de los 720x480 de la Xbox: bordes y texturas más nítidos. \"Igual "
     "que mi pantalla\" cubre tu monitor píxel a píxel. Solo OpenGL."},
    {kStrWidescreenRow, "Widescreen (16:9)", "Panorámico (16:9)"},
    {kStrWidescreenDesc,
     "Tells the game the TV is 16:9, like the Xbox dashboard setting: it widens the view and fills "
     "a 16:9 screen with no bars. Menus drawn for 4:3 look stretched, as on the console.",
     "Le dice al juego que la tele es 16:9, como el ajuste del panel de la Xbox: amplía la vista y "
     "llena una pantalla 16:9 sin barras. Los menús pensados para 4:3 se ven estirados, como en la "
     "consola."},
    {kStrFullscreenRow, "Fullscreen", "Pantalla completa"},
    {kStrFullscreenDesc,
     "Borderless, over the whole monitor. Alt+Enter switches between fullscreen and window while "
     "playing.",
     "Sin bordes, sobre todo el monitor. Alt+Intro cambia entre pantalla completa y ventana "
     "mientras juegas."},
    {kStrLimitRow, "Limit to 60 fps", "Limitar a 60 fps"},
    {kStrLimitDesc,
     "Each frame waits for the next 1/60 s, like on the Xbox. Turn it off to see the most your PC "
     "can do.",
     "Cada fotograma espera al siguiente 1/60 s, como en la Xbox. Desactívalo para ver lo máximo "
     "que da tu PC."},
    {kStrSectionLauncher, "Launcher", "Lanzador"},
    {kStrGameArtRow, "Game art in the launcher", "Arte del juego en el lanzador"},
    {kStrGameArtDesc,
     "Artwork from your imported copy instead of the ink landscape. Read from your files, never "
     "distributed.",
     "Ilustraciones de tu copia importada en lugar del paisaje a tinta. Se leen de tus archivos, "
     "nunca se distribuyen."},
    {kStrAudioDesc, "Sound output of the game.", "Salida de sonido del juego."},
    {kStrSectionSound, "Sound", "Sonido"},
    {kStrMuteRow, "Mute", "Silenciar"},
    {kStrMuteDesc, "The emulated APU keeps running; only the speaker output is switched off.",
     "La APU emulada sigue funcionando; solo se apaga la salida a los altavoces."},
    {kStrWavRow, "Save the audio to a WAV file", "Guardar el audio en un archivo WAV"},
    {kStrWavDesc, "Writes what you hear to <log>-audio.wav, next to each session's log.",
     "Escribe lo que oyes en <log>-audio.wav, junto al registro de cada sesión."},
    {kStrControlsDesc, "Keyboard and gamepad mapping as defined by the port (read only).",
     "Asignación de teclado y mando definida por el port (solo lectura)."},
    {kStrKeyboard, "KEYBOARD", "TECLADO"},
    {kStrGamepad, "PC GAMEPAD (XINPUT)", "MANDO DE PC (XINPUT)"},
    {kStrControlsNote, "Gamepad and keyboard add up: you can play with both at once.",
     "Mando y teclado se suman: puedes jugar con los dos a la vez."},
    {kStrAdvancedDesc, "Updates, debugging and logging. Usually best left as it is.",
     "Actualizaciones, depuración y registro. Normalmente es mejor dejarlo como está."},
    {kStrCheckRow, "Check for updates", "Buscar actualizaciones"},
    {kStrCheckDesc,
     "Once a day the launcher asks GitHub for the latest release and tells you on the Play page. "
     "Nothing is installed until you press Update.",
     "Una vez al día el lanzador pregunta a GitHub por la última versión y te avisa en la página "
     "Jugar. No se instala nada hasta que pulses Actualizar."},
    {kStrSectionDebugging, "Debugging", "Depuración"},
    {kStrRdocRow, "RenderDoc capture (F11)", "Captura de RenderDoc (F11)"},
    {kStrRdocDesc,
     "Loads RenderDoc at start and F11 captures the next frame. It roughly doubles the drawing "
     "time: leave it off to play. Needs RenderDoc installed and the OpenGL renderer.",
     "Carga RenderDoc al empezar y F11 captura el siguiente fotograma. Casi duplica el tiempo de "
     "dibujo: déjalo apagado para jugar. Necesita RenderDoc instalado y el renderizador OpenGL."},
    {kStrLenientRow, "Tolerate unimplemented calls", "Tolerar llamadas no implementadas"},
    {kStrLenientDesc,
     "An unimplemented kernel call returns STATUS_SUCCESS and the game goes on (it can hide "
     "failures).",
     "Una llamada al kernel no implementada devuelve STATUS_SUCCESS y el juego sigue (puede "
     "ocultar fallos)."},
    {kStrDetailedRow, "Detailed log", "Registro detallado"},
    {kStrDetailedDesc,
     "Off writes a short log (header, warnings, errors, crash report: a few KB) that you can "
     "attach to a bug report. On writes every kernel call (MBs per session), for developers.",
     "Apagado escribe un registro corto (cabecera, avisos, errores, informe de fallo: unos KB) que "
     "puedes adjuntar a un informe de error. Encendido escribe cada llamada al kernel (MB por "
     "sesión), para desarrolladores."},
    {kStrLogCapRow, "Log lines per kernel function", "Líneas de registro por función del kernel"},
    {kStrLogCapDesc,
     "Past that limit only the calls are counted (--log-cap). Fewer lines, shorter logs.",
     "Pasado ese límite solo se cuentan las llamadas (--log-cap). Menos líneas, registros más "
     "cortos."},
    {kStrOpenRunsFolder, "Open runs folder", "Abrir carpeta de sesiones"},
    {kStrPlayCommandLine, "Play command line", "Línea de órdenes de juego"},
    {kStrImportedFromImage, "Game imported and verified.", "Juego importado y verificado."},
    {kStrFolderVerified, "Game folder selected and verified.",
     "Carpeta del juego seleccionada y verificada."},
    {kStrErrCannotOpen, "That file could not be opened.", "No se pudo abrir ese archivo."},
    {kStrErrNotXboxImage, "That is not an Xbox disc image (Redump or XISO .iso).",
     "Eso no es una imagen de disco de Xbox (.iso de Redump o XISO)."},
    {kStrErrNoDefaultXbe, "No default.xbe found in the image: it does not look like a game disc.",
     "No hay default.xbe en la imagen: no parece un disco de juego."},
    {kStrErrWrongGame,
     "This is \"%s\", not Kirrel Dumaro Ostrel. Please pick your Kirrel Dumaro Ostrel disc or "
     "folder.",
     "Esto es \"%s\", no Kirrel Dumaro Ostrel. Elige tu disco o carpeta de Kirrel Dumaro Ostrel."},
    {kStrErrImageReadError, "The image could not be read; it may be damaged or incomplete.",
     "No se pudo leer la imagen; puede estar dañada o incompleta."},
    {kStrErrImageDamaged, "The disc image looks damaged (inconsistent file tables).",
     "La imagen de disco parece dañada (tablas de archivos incoherentes)."},
    {kStrErrCannotWrite,
     "Could not write to the data folder. Check permissions or pick another folder.",
     "No se pudo escribir en la carpeta de datos. Revisa los permisos o elige otra carpeta."},
    {kStrErrNoSpace, "Not enough free disk space in the data folder (about %.1f GB needed).",
     "No hay espacio libre suficiente en la carpeta de datos (hacen falta unos %.1f GB)."},
    {kStrErrCancelled, "Import cancelled.", "Importación cancelada."},
    {kStrErrInvalidXbe, "default.xbe is not a valid Xbox executable.",
     "default.xbe no es un ejecutable de Xbox válido."},
    {kStrErrFolderWithoutXbe, "That folder does not contain default.xbe.",
     "Esa carpeta no contiene default.xbe."},
    {kStrErrUnexpected, "Something unexpected went wrong.", "Algo inesperado ha fallado."},
    {kStrAboutDesc, "The project, its license and its credits.",
     "El proyecto, su licencia y sus créditos."},
    {kStrAboutHeading, "Kirrel Dumaro Ostrel — native PC port",
     "Kirrel Dumaro Ostrel — port nativo a PC"},
    {kStrVersionLine, "Version %s", "Versión %s"},
    {kStrAuthorLine, "Written by the orv project's author and contributors.",
     "Escrito por el autor del proyecto orv y sus colaboradores."},
    {kStrLinkSource, "Source code", "Código fuente"},
    {kStrLinkContributors, "Contributors", "Colaboradores"},
    {kStrLinkLicense, "License (GPL-3.0)", "Licencia (GPL-3.0)"},
    {kStrCredits, "Credits", "Créditos"},
    {kStrExitNone, "—", "—"},
    {kStrExitStopped, "Stopped from the launcher", "Detenido desde el lanzador"},
    {kStrExitNormal, "Normal exit", "Salida normal"},
    {kStrExit1, "Invalid arguments or XBE (code 1)", "Argumentos o XBE no válidos (código 1)"},
    {kStrExit2, "Unimplemented kernel call (code 2)",
     "Llamada al kernel no implementada (código 2)"},
    {kStrExit3, "The game closed on an exception (code 3)",
     "El juego se cerró por una excepción (código 3)"},
    {kStrExit4, "Call limit reached (code 4)", "Límite de llamadas alcanzado (código 4)"},
    {kStrExit5, "Time or idle limit reached (code 5)",
     "Límite de tiempo o de inactividad alcanzado (código 5)"},
    {kStrExit6, "The game asked to shut down (code 6)", "El juego pidió apagarse (código 6)"},
    {kStrExitOther, "Exit code %d", "Código de salida %d"},
    {kStrFullList, "Full list: THIRD_PARTY.md", "Lista completa: THIRD_PARTY.md"},
    {kStrLegal, "Legal", "Aviso legal"},
    {kStrLegal1,
     "Kirrel Dumaro Ostrel is a trademark of its owners; Xbox is a trademark of Microsoft "
     "Corporation.",
     "Kirrel Dumaro Ostrel es una marca de sus propietarios; Xbox es una marca de Microsoft "
     "Corporation."},
    {kStrLegal2,
     "This project is not affiliated with or endorsed by the game's publisher, its developer or "
     "Microsoft.",
     "Este proyecto no está afiliado ni respaldado por la editora del juego, su desarrolladora ni "
     "Microsoft."},
    {kStrLegal3, "No game data is included: you need your own copy of the game.",
     "No se incluye ningún dato del juego: necesitas tu propia copia."},
    {kStrLegal4, "Non-commercial project.", "Proyecto sin ánimo de lucro."},
    {kStrVerified, "Verified: this is Kirrel Dumaro Ostrel%s",
     "Verificado: es Kirrel Dumaro Ostrel%s"},
    {kStrNotRecognised, "Not recognised as Kirrel Dumaro Ostrel (%s)",
     "No se reconoce como Kirrel Dumaro Ostrel (%s)"},
    {kStrNotValidXbe, "default.xbe is not a valid Xbox executable",
     "default.xbe no es un ejecutable de Xbox válido"},
    {kStrGameMissing, "The game file is missing", "Falta el archivo del juego"},
    {kStrLoaderMissing, "orv-loader.exe was not found next to the launcher",
     "No se encontró orv-loader.exe junto al lanzador"},
    {kStrRunningLine, "Running  ·  PID %lu  ·  %s", "En marcha  ·  PID %lu  ·  %s"},
    {kStrLastSessionLine, "Last session  ·  %s  ·  %s  ·  %s",
     "Última sesión  ·  %s  ·  %s  ·  %s"},
    {kStrImportingHeading, "Importing your copy", "Importando tu copia"},
    {kStrImportingKicker, "Import in progress", "Importación en curso"},
    {kStrReadingImage, "Reading the disc image…", "Leyendo la imagen de disco…"},
    {kStrExtracting, "Extracting  %s", "Extrayendo  %s"},
    {kStrFinishing, "Finishing…", "Terminando…"},
    {kStrFigures, "%d%%   ·   %.2f of %.2f GB", "%d%%   ·   %.2f de %.2f GB"},
    {kStrSpeedSoon, "%.0f MB/s  ·  less than a minute left",
     "%.0f MB/s  ·  queda menos de un minuto"},
    {kStrSpeedMinutes, "%.0f MB/s  ·  about %ld min left", "%.0f MB/s  ·  quedan unos %ld min"},
    {kStrKeepUsing, "You can keep using the launcher while this runs.",
     "Puedes seguir usando el lanzador mientras tanto."},
    {kStrCancel, "Cancel", "Cancelar"},
    {kStrMatchScreen, "Match my screen (%dx%d)", "Igual que mi pantalla (%dx%d)"},
    {kStrRes1, "1x native (720x480)", "1x nativa (720x480)"},
    {kStrRes2, "2x (1440x960)", "2x (1440x960)"},
    {kStrRes3, "3x (2160x1440)", "3x (2160x1440)"},
    {kStrRes4, "4x (2880x1920)", "4x (2880x1920)"},
    {kStrCap500, "500", "500"},
    {kStrCap2000, "2000 (default)", "2000 (predeterminado)"},
    {kStrCap10000, "10 000", "10 000"},
    {kStrCap50000, "50 000", "50 000"},
    {kStrRendererAutomatic, "Automatic", "Automático"},
    {kStrRendererOpenGL, "OpenGL 4.x", "OpenGL 4.x"},
    {kStrRendererSoftware, "Software (rasteriser)", "Software (rasterizador)"},
    {kStrLogTitle, "Log", "Registro"},
    {kStrLogDesc, "The tail of the latest orv-loader log (runs folder).",
     "El final del último registro de orv-loader (carpeta de sesiones)."},
    {kStrBack, "Back", "Volver"},
    {kStrOpenFolder, "Open folder", "Abrir carpeta"},
    {kStrNoLogs, "No logs yet. Each session writes an h6-<date>.log in the runs folder.",
     "Aún no hay registros. Cada sesión escribe un h6-<fecha>.log en la carpeta de sesiones."},
    {kStrGalleryPrimary, "Primary", "Principales"},
    {kStrGallerySecondary, "Secondary and links", "Secundarios y enlaces"},
    {kStrGallerySwitches, "Switches and progress", "Interruptores y progreso"},
    {kStrGalleryButton, "Button", "Botón"},
    {kStrGalleryDisabled, "Disabled", "Desactivado"},
    {kStrGalleryLink, "Link", "Enlace"},
    {kStrPickImageTitle, "Select your Kirrel Dumaro Ostrel disc image",
     "Elige tu imagen de disco de Kirrel Dumaro Ostrel"},
    {kStrPickFolderTitle, "Select the folder with the extracted game (it contains default.xbe)",
     "Elige la carpeta con el juego extraído (contiene default.xbe)"},
    {kStrReplaceQuestion,
     "A game is already imported in this data folder. Replace it with the new import?",
     "Ya hay un juego importado en esta carpeta de datos. ¿Quieres sustituirlo por la nueva "
     "importación?"},
    {kStrQuitImportQuestion, "A game import is still running. Cancel it and quit?",
     "Todavía se está importando un juego. ¿Cancelarlo y salir?"},
    {kStrTypePath, "Type the path and press Enter:", "Escribe la ruta y pulsa Intro:"},
    {kStrDataFolderRefused, "That folder path is too long or not usable.",
     "La ruta de esa carpeta es demasiado larga o no se puede usar."},
};

// Rearranges the rows so that a text is found by its position. The compiler doesn't notice an id
// without a row, so adding a text takes two edits: a name in Str, before kStrCount, and a row in
// kEntries.
struct Table {
  // The first index is the id's value, the second is 0 for English and 1 for Spanish. With
  // kStrCount at 159 that makes 318 pointers. The empty initialiser sets them to null before the
  // constructor body runs, and Text relies on that null to recognise an id that got no row. The
  // size follows kStrCount, so the array grows by itself when the enum does.
  const char* text[kStrCount][2] = {};
  // kEntries holds nothing but enum values and addresses of literals, so its contents are in place
  // before any dynamic initialisation. This constructor can therefore read it even if Text is
  // first called while another source file's globals are being set up.
  Table() {
    // Row order matters in one case only: when two rows carry the same id value, the later one
    // replaces both texts of the earlier, with no error.
    for (const Entry& e : kEntries) {
      // For example, kStrRes2 has the value 132, so its row puts "2x (1440x960)" in text[132][0],
      // wherever that row stands in kEntries.
      text[e.id][0] = e.en;
      // The column numbers are written by hand here and again in Text. The two places have to
      // agree, or the languages would be swapped.
      text[e.id][1] = e.es;
    }
  }
};

}  // namespace

// Looks up one text in the shared table. The pointer leads to a string literal, so it stays valid
// for the whole run, and the caller must neither free it nor write through it. Placeholders come
// back untouched: kStrVersionLine still contains its %s, and filling it in is up to the caller.
// The language is given on each call and not remembered, so a change of language shows from the
// next call on, while a pointer fetched earlier keeps the old wording.
const char* Text(Str i, Language lang) {
  // Built when control first gets here, even if that call has an id out of range, and kept until
  // the program ends. C++ lets one thread run the constructor while others wait, and the const
  // table doesn't change afterwards, so calls from several threads need no lock. Without static,
  // the whole table would be rebuilt on each call.
  static const Table table;
  // Str is based on int, so a cast or arithmetic on ids can produce a number outside the table.
  // Both -1 and 159, which is kStrCount itself, return an empty string here; without the test the
  // next line would read outside the array. The ids that pass run from 0 to 158.
  if (i < 0 || i >= kStrCount) return "";
  // Spanish is tested for by name, so the number behind Language::Spanish doesn't matter and the
  // column can only be 0 or 1. Text(kStrCancel, Language::Spanish) reads text[129][1], "Cancelar";
  // any other language reads text[129][0], "Cancel".
  const char* t = table.text[i][lang == Language::Spanish ? 1 : 0];
  // A null means that no row filled this slot. Returning "" turns a forgotten text into a blank
  // label instead of handing a null to code that expects a string, so a blank in the interface is
  // the sign to look for a missing row.
  return t ? t : "";
}

}  // namespace orv
