#pragma once

namespace tessary {

// Throws an Error saying that the action (a phrase such as "open the video encoder") failed, with
// FFmpeg's reason for code.
[[noreturn]] void throwFfmpegError(const char* action, int code);

} // namespace tessary
