#pragma once

namespace tessary {

// The program writes no log: FFmpeg's own messages about damaged files are turned off once.
void silenceFfmpegLog();

} // namespace tessary
