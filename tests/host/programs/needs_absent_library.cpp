// A program the system's loader refuses to start once it is copied anywhere without its
// library: it ends with the loader's message before its own entry runs.
extern "C" int morvek_absent_library_answer();

int main() { return morvek_absent_library_answer() == 42 ? 0 : 1; }
