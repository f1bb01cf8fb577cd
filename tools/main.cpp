/*
 * Passes the arguments after the program name to runSealBundleCommand; its result becomes the exit
 * status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/SealBundleCommand.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return morvanta::runSealBundleCommand(arguments, std::cout, std::cerr);
}
