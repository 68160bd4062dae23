// The constant description of the machine that GetInfo hands the host: its
// kind, track range, the 28 global and 2 track parameters, the MIDI-channel
// attribute, the command list and the names. Also the About box texts.
// Every text is GBK (code page 936) bytes.
#pragma once

#include "kestrafon/machine_abi.h"

namespace kestrafon {

extern const KfMachineInfo machineInfo;  // what GetInfo returns
extern const char aboutText[];           // lines joined by '\n', no final '\n'
extern const char aboutCaption[];        // "关于..."

}  // namespace kestrafon
