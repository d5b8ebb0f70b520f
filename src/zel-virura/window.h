#pragma once

/// Shows the share editor window and runs the event loop until it closes.
class zel_virura;
void show_gui(zel_virura& zel);
