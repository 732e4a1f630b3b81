/* The baseline: a program that starts, does nothing and ends. */
int main(void) { return 0; }
