#include "driver/entry.h"

int main(int argc, char** argv) { return tw::player_main(argc, argv); }
