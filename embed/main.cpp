/*
 * Hands the arguments to runCommand, whose result becomes the exit status.
 */
#include "embed/Commands.h"

int main(int argc, char** argv) {
    return velmor::embed::runCommand(argc, argv);
}
