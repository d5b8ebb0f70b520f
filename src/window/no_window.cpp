// The window layer of a build without Qt.
#include "window_layer/window_layer.h"

#include "core/controller.h"

std::unique_ptr<window_session> open_window_session(int&, char**)
{
    throw data_error("this build of zel-select has no window; use -l to list the shares, -e, -d, -E, -D, "
                     "-H or -L to change them, or -f to find who could lend a game");
}

bool has_window()
{
    return false;
}
