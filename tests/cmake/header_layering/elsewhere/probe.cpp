// A program of another folder that includes the fixture header of tests/.
#include "tests/fixture.h"

int main() {
    return 0;
}
