// How a run writes what it changed: the Steam directories it found or was given.
#include "zel-virura/zel-virura.h"

void zel_virura::save_steam_directories()
{
    if (access == file_access::read_only) {
        update_steam_paths();
        return;
    }
    write_settings();
    read_settings();
}
