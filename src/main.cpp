#include "run/run.h"

#ifdef _WIN32
#include "files/windows_text.h"

#include "files/windows_api.h"

#include <string>
#include <vector>

namespace {

/// Puts the console's output code page back as it was when the run ends.
struct utf8_console {
    UINT previous = GetConsoleOutputCP();
    // Lender names in listings are UTF-8, as everything the program prints.
    utf8_console() { SetConsoleOutputCP(CP_UTF8); }
    ~utf8_console()
    {
        if (previous != 0)
            SetConsoleOutputCP(previous);
    }
};

}  // namespace

// Windows gives a narrow main its arguments in the ANSI code page, which cannot hold every
// lender name; the wide ones are turned into the UTF-8 that the program reads everywhere.
int wmain(int argc, wchar_t** wide_argv)
{
    const utf8_console console;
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
    return run(argc, argv);
}
#endif
