/* A library that carries a version note of its own, for the reader's tests. */
int version_note_lib_answer(void) { return 42; }
