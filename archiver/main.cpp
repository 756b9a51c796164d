// Program entry of cinch2 and cinchf.
#include "archiver/archiver.h"

int main(int argc, char **argv) { return cinch2_main(argc, argv); }
