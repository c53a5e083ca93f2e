#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary::test {

// Runs body in a forked child and answers its wait status; the child never returns here. An exception
// in the child is printed and ends it with status 3.
inline int inChildProcess(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 3;
        try {
            code = body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "child failed: %s\n", error.what());
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace tessary::test
