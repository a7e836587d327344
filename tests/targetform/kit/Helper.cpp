// A library of the module's own.
int helperValue() {
    return 1;
}
