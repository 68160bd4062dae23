// Command 0 of the machine: the About box.
#pragma once

namespace kestrafon {

// Shows the About text with the caption "关于..." and an OK button; returns
// when the user closes it. Outside Windows there is no message box to show.
void ShowAboutBox();

}  // namespace kestrafon
