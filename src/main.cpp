#include "core/host_system.h"
#include "run/run.h"

#ifdef _WIN32
#include "files/windows_text.h"

#include <string>
#include <vector>

// Windows gives a narrow main its arguments in the ANSI code page, which cannot hold every
// lender name; the wide ones are turned into the UTF-8 that the program reads everywhere.
int wmain(int argc, wchar_t** wide_argv)
{
    use_console_text();
    std::vector<std::string> texts;
    for (int index = 0; index < argc; ++index)
        texts.push_back(files::windows::narrow(wide_argv[index]));
#ifdef ZEL_WINDOW_PROGRAM
    // The program that Explorer starts, without a console: it always opens the window.
    texts.insert(texts.begin() + (texts.empty() ? 0 : 1), "--gui");
#endif
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    return run(static_cast<int>(texts.size()), argv.data());
}
#else
int main(int argc, char** argv)
{
    use_console_text();
    return run(argc, argv);
}
#endif
