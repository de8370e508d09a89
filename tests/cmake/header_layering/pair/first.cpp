// Returns the constant 1 and needs no header to do it.
int first() {
    return 1;
}
