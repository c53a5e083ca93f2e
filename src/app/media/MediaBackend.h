#pragma once

namespace tessary {

// Picks Qt Multimedia's FFmpeg backend, unless the user chose one, and keeps its debug chatter quiet. Qt
// settles its backend when the first media object (a player, a video widget, an audio device list) is made,
// so everything that makes one calls this first.
void chooseMediaBackend();

} // namespace tessary
