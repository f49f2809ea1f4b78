#include "app/startup.h"

int main(int argc, char **argv) { return quintrelMain(argc, argv); }
