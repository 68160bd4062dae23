// `kestrafon render A.mid B.mid ... -o DIR/`: each input rendered into the
// folder under its own name by a renderer process of its own, several at a
// time; one summary line each as each finishes, and a total.
#pragma once

#include <string>
#include <vector>

namespace kestrafon::commands {

struct BatchRequest {
  std::string program;              // this renderer's executable
  std::vector<std::string> inputs;
  std::string folder;               // an existing folder
  std::string extension;            // ".wav", ".flac", ...
  std::vector<std::string> options;  // the render options every input takes, as given
  int jobs = 1;                     // renders at once
};

// The output of each input: the folder, the input's file name with the
// extension in place of its own. Throws CommandError when two inputs would
// write one file.
std::vector<std::string> BatchOutputs(const BatchRequest& request);

// Renders every input and prints a line for each, then the total; returns
// 0 when all rendered, else 1.
int RunBatch(const BatchRequest& request);

}  // namespace kestrafon::commands
