// Command 0 on Windows: a message box with no owner window, an OK button and
// no icon (style 0). It blocks until the user closes it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/about_box.h"
#include "host/machine_info.h"

namespace kestrafon {

void ShowAboutBox() { MessageBoxA(nullptr, aboutText, aboutCaption, 0); }

}  // namespace kestrafon
