// Command line front end.
#pragma once

int trevo_main(int argc, char **argv);
