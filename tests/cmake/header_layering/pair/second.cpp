// Returns the constant 2 and needs no header to do it.
int second() {
    return 2;
}
