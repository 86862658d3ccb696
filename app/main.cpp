/*
 * Hands the program's window steps to runKeepmere and returns its exit code.
 */
#include "forms/KeepmereWindows.h"

int main(int argc, char** argv) { return km::runKeepmere(argc, argv, km::keepmereWindows()); }
