// The interface's texts: one table of (English, Spanish) pairs addressed by index.
#pragma once

namespace orv {

// Numbers the interface's texts and declares the lookup that turns a number and a language into
// wording. A name without a value takes the previous value plus one, while some groups start at a
// written number that stays put when names are added above it. Order therefore matters inside a
// run: inserting a name shifts those after it, up to the next written number.
enum Str : int {
  kStrWindowTitle = 0,
  kStrTabPlay, kStrTabGraphics, kStrTabAudio, kStrTabControls, kStrTabAdvanced, kStrTabAbout,
  kStrReady, kStrCopied, kStrCopySessionInfo,
  kStrBeforeYouStart, kStrImportHeading, kStrImportParagraph, kStrStep1, kStrStep2, kStrStep3,
  kStrTip, kStrDisclaimer, kStrDiscImageButton, kStrFolderButton, kStrFilesSavedIn, kStrChange,
  kStrOpen, kStrNativePcPort, kStrRenderer, kStrResolution, kStrPace, kStrVersion, kStrOpenGL,
  kStrSoftware, kStrAutomatic, kStrFps60, kStrUnlimited, kStrEnterToPlay, kStrPlay, kStrStop,
  kStrViewLog,
  // Graphics
  kStrGraphicsDesc, kStrSectionWindow, kStrRendererRow, kStrRendererDesc, kStrResolutionRow,
  kStrResolutionDesc, kStrWidescreenRow, kStrWidescreenDesc, kStrFullscreenRow,
  kStrFullscreenDesc, kStrLimitRow, kStrLimitDesc, kStrSectionLauncher, kStrGameArtRow,
  kStrGameArtDesc,
  // Audio
  kStrAudioDesc, kStrSectionSound, kStrMuteRow, kStrMuteDesc, kStrWavRow, kStrWavDesc,
  // Controls
  kStrControlsDesc, kStrKeyboard, kStrGamepad, kStrControlsNote,
  // Advanced
  kStrAdvancedDesc, kStrCheckRow, kStrCheckDesc, kStrSectionDebugging, kStrRdocRow, kStrRdocDesc,
  kStrLenientRow, kStrLenientDesc, kStrDetailedRow, kStrDetailedDesc, kStrLogCapRow,
  kStrLogCapDesc, kStrOpenRunsFolder, kStrPlayCommandLine,
  // Import results, in the order of the import's error codes (75 to 88).
  kStrImportedFromImage = 75, kStrFolderVerified, kStrErrCannotOpen, kStrErrNotXboxImage,
  // The run counts on from 75, so kStrErrNoDefaultXbe is 79 and kStrErrUnexpected is 88. Moving a
  // name would break the match with the import's error codes.
  kStrErrNoDefaultXbe, kStrErrWrongGame, kStrErrImageReadError, kStrErrImageDamaged,
  kStrErrCannotWrite, kStrErrNoSpace, kStrErrCancelled, kStrErrInvalidXbe,
  kStrErrFolderWithoutXbe, kStrErrUnexpected,
  // About
  kStrAboutDesc = 89, kStrAboutHeading, kStrVersionLine, kStrAuthorLine, kStrLinkSource,
  kStrLinkContributors, kStrLinkLicense, kStrCredits,
  // Exit-code texts (97 to 105).
  kStrExitNone = 97, kStrExitStopped, kStrExitNormal, kStrExit1, kStrExit2, kStrExit3, kStrExit4,
  // From kStrExitNormal at 99 the ids rise with the code quoted in their texts: code 3 is 99 + 3 =
  // 102, kStrExit3, and code 6 is 105.
  kStrExit5, kStrExit6,
  kStrExitOther = 106, kStrFullList, kStrLegal, kStrLegal1, kStrLegal2, kStrLegal3, kStrLegal4,
  // Status lines
  kStrVerified, kStrNotRecognised, kStrNotValidXbe, kStrGameMissing, kStrLoaderMissing,
  kStrRunningLine, kStrLastSessionLine,
  // Import screen
  kStrImportingHeading, kStrImportingKicker, kStrReadingImage, kStrExtracting, kStrFinishing,
  kStrFigures, kStrSpeedSoon, kStrSpeedMinutes, kStrKeepUsing, kStrCancel,
  // Drop-down options
  kStrMatchScreen, kStrRes1, kStrRes2, kStrRes3, kStrRes4, kStrCap500, kStrCap2000, kStrCap10000,
  kStrCap50000, kStrRendererAutomatic, kStrRendererOpenGL, kStrRendererSoftware,
  // Log view
  kStrLogTitle, kStrLogDesc, kStrBack, kStrOpenFolder, kStrNoLogs,
  // Widget gallery
  kStrGalleryPrimary, kStrGallerySecondary, kStrGallerySwitches, kStrGalleryButton,
  kStrGalleryDisabled, kStrGalleryLink,
  // Dialogs
  kStrPickImageTitle, kStrPickFolderTitle, kStrReplaceQuestion, kStrQuitImportQuestion,
  kStrTypePath, kStrDataFolderRefused,
  // One more than the last id, so it must stay at the end: it sizes the table and bounds the range
  // check in Text.
  kStrCount
};

// Declared without its enumerators, which is enough to pass a Language by value. Code that names
// one needs the full definition, whose underlying type must also be int.
enum class Language : int;

// The text of entry i in the language.
const char* Text(Str i, Language lang);

}  // namespace orv
