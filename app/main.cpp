/*
 * Passes the command line to tavrin::entry and returns its result as the exit code.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return tavrin::entry(argc, argv); }
