#include "host/about_box.h"

namespace kestrafon {

// The native build runs headless under test hosts and renderers: there is no
// window system to ask, and nothing may block waiting for a user, so the
// About box is a no-op here.
void ShowAboutBox() {}

}  // namespace kestrafon
