/* A small Windows program standing in for a self-extractor's stub: the tests append
   real archives to it. */
#include <stdio.h>

int main(int argc, char** argv) {
    printf("%s: a self-extractor stub with %d arguments\n", argv[0], argc - 1);
    return 0;
}
