/*
 * Hands the arguments and environment to HookMain and exits with its result.
 */
#include <unistd.h>

#include "hook/HookMain.h"

int main(int argc, char** argv) {
    return velmor::HookMain::main(argc, argv, environ);
}
