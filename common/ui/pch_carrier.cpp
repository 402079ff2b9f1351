// Builds the precompiled header that the window code reuses.
int main() { return 0; }
