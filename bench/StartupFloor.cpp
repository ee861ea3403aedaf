// The start-up benchmark's floor: loaded with every shared library of the engine, it exits at
// once. Its wall time is what the dynamic loader costs any program that links them.
int main() { return 0; }
