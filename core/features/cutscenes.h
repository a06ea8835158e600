// The game's cutscenes: whether they may be skipped, the extra loudness while one plays, and
// the gain the sound mixer multiplies into its master gain.
#pragma once

namespace cutscenes {

// Option targets: "skippable_cutscenes" and "cutscene_volume" (0 to 12 dB).
extern bool g_skippable;
extern int g_volume_db;

// True while a cutscene plays; the game's movie and cutscene code reports it.
bool Playing();
void SetPlaying(bool playing);

// The gain for the mixer: g_volume_db decibels while a cutscene plays, else 1.
float AudioGain();

}  // namespace cutscenes
