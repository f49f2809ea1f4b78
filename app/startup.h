// Start-up and ending of the program.
#pragma once

// Runs the whole program: the application object, the main window, the
// message loop and the ending. Returns the exit code.
int quintrelMain(int argc, char **argv);
