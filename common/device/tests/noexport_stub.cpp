// A card formatter library without the fast-boot export.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 1; }
