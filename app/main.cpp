/*
 * Hands control to RunApplication, passing the command-line arguments through unchanged.
 */
#include "app/application.h"

int main(int argc, char** argv) { marrowleaf::RunApplication(argc, argv); }
