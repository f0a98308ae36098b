// A program that only carries a version resource (the HyperTerminal check
// reads it; it never runs).
int main() { return 0; }
