// A shared library that is built beside the program needing it and never shipped with it.
extern "C" int morvek_absent_library_answer() { return 42; }
