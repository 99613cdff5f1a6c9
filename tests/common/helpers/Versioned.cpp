// Test helper: a program that carries the file-version note and does nothing else.
int main() {
    return 0;
}
