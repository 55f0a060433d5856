#pragma once
// The relay's entry: gathers standard input, the arguments, the environment and the home folder
// of the real user, runs the relay and prints its one line. Never writes to standard error and
// always exits 0, whatever happens.

namespace velmor {

class HookMain {
public:
    static int main(int argc, char** argv, char** envp);
};

}  // namespace velmor
