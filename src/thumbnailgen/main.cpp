// Thumbnail generator entry point. Placeholder until the generator lands.
int main() { return 1; }
