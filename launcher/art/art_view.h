// How the interface uses the artwork: loading the game's art when the game or the setting
// changes, taking new results in, the page backgrounds, the logo over the Play page and the
// window icon. Window thread only.
#pragma once

namespace orv {

struct LauncherState;

// Resets the backgrounds and the slideshow and sets the program's icon; then loads the art from
// the game's folder when the setting is on, the game is present and valid and --no-game-art was
// not given, else stops any load and clears the art.
void ReloadGameArt(LauncherState* s);
// Takes in results stored since the last call: rebuilds the background caches and sets the
// window icon. Returns whether there were new results.
bool TakeNewGameArt(LauncherState* s);
// Whether any game art is shown (the slideshow or the title background).
bool GameArtInUse(const LauncherState& s);
// Composes the page's background into the canvas: the Play page's landscape or slideshow, or the
// inner pages' glow.
void DrawPageBackground(LauncherState* s, bool inner);
// The game's logo in place of the text logo; false when there is no logo to draw.
bool DrawGameLogo(LauncherState* s);
// Waits (at most timeout_ms) for a running load to finish.
void WaitForGameArt(int timeout_ms);

}  // namespace orv
