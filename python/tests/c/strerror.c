/* Prints audproc_strerror() of every code given on the command line, one a line. */
#include <stdio.h>
#include <stdlib.h>

#include "audproc.h"
#include "audproc_util.h"

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        printf("%s\n", audproc_strerror((int32_t)strtol(argv[i], NULL, 10)));
    return 0;
}
