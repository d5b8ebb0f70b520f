// Prints what a shortcut (.lnk) holds, as the shell reads it, one "name=value" line each in
// UTF-8: target, arguments, directory (the working folder), icon ("file,index"; empty where the
// shortcut shows its target's icon) and description. Exit status 1 when the file cannot be read
// as a shortcut. For the installer's test (msi_test.sh), which reads the Start menu's shortcut.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

std::string narrow(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

void print(const char* name, const wchar_t* value)
{
    std::printf("%s=%s\n", name, narrow(value).c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: shortcut_info FILE.lnk\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    int status = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(argv[1], STGM_READ))) {
        wchar_t text[INFOTIPSIZE] = L"";
        // The path as stored, not resolved: a target that moved must not be found elsewhere.
        link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        print("target", text);
        text[0] = L'\0';
        link->GetArguments(text, INFOTIPSIZE);
        print("arguments", text);
        text[0] = L'\0';
        link->GetWorkingDirectory(text, MAX_PATH);
        print("directory", text);
        text[0] = L'\0';
        int index = 0;
        link->GetIconLocation(text, MAX_PATH, &index);
        std::printf("icon=%s%s\n", narrow(text).c_str(), text[0] ? ("," + std::to_string(index)).c_str() : "");
        text[0] = L'\0';
        link->GetDescription(text, INFOTIPSIZE);
        print("description", text);
        status = 0;
    } else {
        std::fprintf(stderr, "shortcut_info: cannot read %s as a shortcut\n", narrow(argv[1]).c_str());
    }
    if (file)
        file->Release();
    if (link)
        link->Release();
    CoUninitialize();
    return status;
}
