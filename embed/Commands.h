#pragma once
// The program's entry: reads the constants and the options every command shares, then runs one
// command. Answers the exit status (failures exit through fail() instead).

namespace velmor::embed {

int runCommand(int argc, char** argv);

}  // namespace velmor::embed
