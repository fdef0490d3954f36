/*
 * Runs the attempt's process: serve() confines it with the default layers, runs resolveLinks on
 * its one request, and its return is the exit status.
 */
#include "attempt/helper.h"

int main() { return attempt::serve(attempt::resolveLinks); }
