/*
 * Hands the command line to run and returns its status.
 */
#include "run/run_sequence.h"

int main(int argc, char** argv) { return quillon::run(argc, argv); }
