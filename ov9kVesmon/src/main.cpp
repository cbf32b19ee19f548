/*
 * Passes the arguments to VesmonMain, whose result becomes the exit status.
 */
#include "Modes.h"

int main(int argc, char** argv) {
    return VesmonMain(argc, argv);
}
