#include "zel-virura/window.h"

void show_gui(zel_virura&) {}
