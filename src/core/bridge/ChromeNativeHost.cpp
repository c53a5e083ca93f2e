#include "core/bridge/ChromeNativeHost.h"

#include <cstdio>
#include <cstring>

namespace tessary::ChromeNativeHost {
namespace {

constexpr char kHostArgument[] = "--chrome-native-host";
constexpr int kUnavailable = 1;

} // namespace

bool requested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kHostArgument) == 0)
            return true;
    return false;
}

int main(int, char**)
{
    // Only the error stream: the browser reads standard output as the host's messages.
    std::fputs("The browser extension host is not part of this build of Tessary yet.\n", stderr);
    return kUnavailable;
}

} // namespace tessary::ChromeNativeHost
