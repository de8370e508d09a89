// Includes the header that the probe names.
#include PROBE_HEADER

int main() {
    return 0;
}
