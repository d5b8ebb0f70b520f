// Started by wine.sh --start with no display, it holds Wine's desktop for the whole test run.
// Wine ends the process behind the desktop a moment after the last program that used it, and
// the next program to use it starts it again, handing it its own standard error: when that is
// a program under test with a test's pipe, the desktop keeps the pipe open as long as the test
// program, which waits for its end, lives. With this program the desktop starts once, here,
// with no output of anyone's.
#include <windows.h>

#include <cstdio>

int main()
{
    // Starts the desktop where none runs yet, and makes this process one of its users.
    if (GetDesktopWindow() == nullptr)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
