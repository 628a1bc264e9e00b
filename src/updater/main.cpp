// Update helper entry point. Placeholder until the helper lands.
int main() { return 1; }
