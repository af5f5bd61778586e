/*
 * Hands the command line to trevo_main, whose result becomes the exit status.
 */
#include "src/trevo.h"

int main(int argc, char **argv) { return trevo_main(argc, argv); }
