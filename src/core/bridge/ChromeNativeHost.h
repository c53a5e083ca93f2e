#pragma once

namespace tessary::ChromeNativeHost {

// Whether the browser started this process as its native-messaging host: the host's argument is among
// the arguments (the browser adds the extension's origin after it). It wins over every other mode.
bool requested(int argc, char** argv);

// The host's whole run, before and without anything of the application: no widgets, no display, no
// library lock. Answers the process's exit status.
int main(int argc, char** argv);

} // namespace tessary::ChromeNativeHost
