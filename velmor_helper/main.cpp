/*
 * Hands the process's arguments to HelperCommandLine and exits with its result.
 */
#include "velmor_helper/core/HelperCommandLine.h"

int main(int argc, char** argv) {
    return velmor::HelperCommandLine::main(argc, argv);
}
